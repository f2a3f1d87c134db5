#pragma once

#include <string>

#include "tests/support/TempDir.h"

// A certificate with its key, made by openssl for one test and removed with it. By default a
// self-signed one for 127.0.0.1, which is also the CA that vouches for it; or one issued by
// another throw-away certificate acting as the test's own CA.
class ThrowAwayCertificate
{
public:
    struct Options
    {
        std::string commonName = "127.0.0.1";
        std::string altNames = "IP:127.0.0.1";       // the subjectAltName; may be empty
        const ThrowAwayCertificate* issuer = nullptr; // null: self-signed, and a CA itself
    };

    ThrowAwayCertificate();
    explicit ThrowAwayCertificate(const Options& options);

    std::string certFile() const { return (m_dir / "cert.pem").string(); }
    std::string keyFile() const { return (m_dir / "key.pem").string(); }
    // The public key pin in libcurl's form, worked out by the openssl command line.
    std::string pin() const;
    // The subject as OpenSSL prints it ("CN = 127.0.0.1").
    std::string subject() const;

private:
    TempDir m_dir;
};
