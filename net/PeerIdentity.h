#pragma once

#include <string>

// What a server showed to prove who it is: a TLS certificate or an SSH host key, with the
// fingerprint a site stores to trust it (TlsPin or HostKey).
struct PeerIdentity
{
    enum class Kind { Certificate, HostKey };

    Kind kind = Kind::Certificate;
    std::string server;      // the host name or address the link was asked to reach
    std::string subject;     // certificate only, as OpenSSL prints it ("CN = example.com")
    std::string issuer;      // certificate only
    std::string validFrom;   // certificate only ("Dec 22 07:33:57 2026 GMT")
    std::string validUntil;  // certificate only
    std::string keyType;     // host key only ("ED25519")
    // Certificate: its public key pin, "sha256//BASE64". Host key: "SHA256:BASE64", unpadded.
    std::string fingerprint;

    // One line for messages: "subject: ...; issuer: ...; valid from ... until ...; pin ..." or
    // "ED25519 key SHA256:...".
    std::string describe() const;
};
