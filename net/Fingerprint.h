#pragma once

#include <cstddef>
#include <string>

// The fingerprints a site stores to trust a server, in the forms the tools of the trade print.

// The pin of a PEM certificate's public key as libcurl and `openssl ... | base64` give it:
// "sha256//" and the base64 of the SHA-256 of its DER SubjectPublicKeyInfo. Empty when the text
// holds no certificate.
std::string publicKeyPin(const std::string& pemCertificate);

// An SSH host key (the raw key blob the server sent) as `ssh-keygen -l` shows it: "SHA256:" and
// the base64 of the SHA-256 of the blob, without padding.
std::string hostKeyFingerprint(const void* key, std::size_t length);
