/*
 * Turns a server's failed proof of identity into a TransferError with a translated message. The
 * problem and the kind of identity together choose the sentence and the libcurl code. The same
 * parts are then kept beside the message, so a caller can act on them without reading the text.
 */
#include "net/PeerTrustError.h"

#include <curl/curl.h>
#include <utility>

#include "base/Translation.h"

namespace {

std::string wording(PeerTrustError::Problem problem, const PeerIdentity& identity, const std::string& trusted,
                    const std::string& reason)
{
    const bool certificate = identity.kind == PeerIdentity::Kind::Certificate;
    switch (problem) {
    case PeerTrustError::Problem::Unverified:
        return filled(certificate ? translated("net", "The certificate of %1 is not trusted: %2. It shows %3")
                                  : translated("net", "The host key of %1 is not trusted: %2. It shows %3"),
                      {identity.server, reason, identity.describe()});
    case PeerTrustError::Problem::Unknown:
        return filled(certificate ? translated("net", "The certificate of %1 is not known yet: %2")
                                  : translated("net", "The host key of %1 is not known yet: %2"),
                      {identity.server, identity.describe()});
    case PeerTrustError::Problem::Changed:
        // Here the refusal comes from known_hosts and the site holds no key, so trusted is empty:
        // the sentence after the switch would have nothing to put in its %2.
        if (!certificate && !reason.empty())
            return filled(translated("net", "The host key of %1 is refused: %2. It shows %3"),
                          {identity.server, reason, identity.describe()});
        break;
    }
    return filled(certificate
                      ? translated("net", "The certificate of %1 has changed: the site trusts %2, the server now shows %3")
                      : translated("net", "The host key of %1 has changed: the site trusts %2, the server now shows %3"),
                  {identity.server, trusted, identity.describe()});
}

} // namespace

// The base class is built first, so wording() still reads identity and trusted whole before they
// are moved into the members. Only a changed certificate gets the pin mismatch code; a changed
// host key shares CURLE_PEER_FAILED_VERIFICATION with Unverified and Unknown.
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
