#include "net/PeerTrustError.h"

#include <curl/curl.h>
#include <utility>

namespace {

std::string wording(PeerTrustError::Problem problem, const PeerIdentity& identity, const std::string& trusted,
                    const std::string& reason)
{
    const bool certificate = identity.kind == PeerIdentity::Kind::Certificate;
    const std::string what = (certificate ? "The certificate of " : "The host key of ") + identity.server;
    switch (problem) {
    case PeerTrustError::Problem::Unverified:
        return what + " is not trusted: " + reason + ". It shows " + identity.describe();
    case PeerTrustError::Problem::Unknown:
        return what + " is not known yet: " + identity.describe();
    case PeerTrustError::Problem::Changed:
        break;
    }
    return what + " has changed: the site trusts " + trusted + ", the server now shows " + identity.describe();
}

} // namespace

PeerTrustError::PeerTrustError(Problem problem, PeerIdentity identity, std::string trusted, const std::string& reason)
    : TransferError(problem == Problem::Changed && identity.kind == PeerIdentity::Kind::Certificate
                        ? CURLE_SSL_PINNEDPUBKEYNOTMATCH
                        : CURLE_PEER_FAILED_VERIFICATION,
                    wording(problem, identity, trusted, reason))
    , m_problem(problem)
    , m_identity(std::move(identity))
    , m_trusted(std::move(trusted))
    , m_reason(reason)
{
}
