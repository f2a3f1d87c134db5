#pragma once

#include <string>

#include "tests/support/TempDir.h"

// A self-signed certificate for 127.0.0.1 with its key, made by openssl for one test and
// removed with it. Being self-signed, the certificate is also the CA that vouches for it.
class ThrowAwayCertificate
{
public:
    ThrowAwayCertificate();

    std::string certFile() const { return (m_dir / "cert.pem").string(); }
    std::string keyFile() const { return (m_dir / "key.pem").string(); }

private:
    TempDir m_dir;
};
