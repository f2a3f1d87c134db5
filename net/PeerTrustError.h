#pragma once

#include <string>

#include "net/PeerIdentity.h"
#include "net/TransferError.h"

// A server that did not prove it is the one the site means: a certificate that does not
// verify and is not pinned, a pinned certificate or known host key that changed, or a host key
// the site has never trusted. Nothing but the handshake reached it: no user name, no password.
// The caller may show the identity and, once the user trusts it, store its fingerprint in the
// site (TlsPin or HostKey) and connect again.
class PeerTrustError : public TransferError
{
public:
    enum class Problem {
        Unverified, // the certificate fails the CA or host name check, and the site has no pin
        Unknown,    // the site holds no host key yet
        Changed,    // the site trusts another pin or host key than the server shows
    };

    // reason: the verification failure in the TLS library's words (Unverified); for a host key
    // Changed, why the user's known_hosts refuses it, when the site holds none.
    PeerTrustError(Problem problem, PeerIdentity identity, std::string trusted, const std::string& reason = {});

    Problem problem() const { return m_problem; }
    const PeerIdentity& identity() const { return m_identity; }
    // The pin or host key the site trusts, empty when it trusts none.
    const std::string& trusted() const { return m_trusted; }
    // Unverified: why the certificate does not verify, in the TLS library's words; Changed: why
    // known_hosts refuses a host key, or empty.
    const std::string& reason() const { return m_reason; }

private:
    Problem m_problem;
    PeerIdentity m_identity;
    std::string m_trusted;
    std::string m_reason;
};
