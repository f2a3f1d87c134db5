#pragma once

#include <QByteArray>

#include <optional>
#include <string>

// The keys of one encrypted Secret Service session ("dh-ietf1024-sha256-aes128-cbc-pkcs7"), so
// that secrets read in bulk never cross the session bus in the clear: a Diffie-Hellman exchange
// over the 1024-bit MODP group of RFC 2409 (generator 2), its shared secret through HKDF-SHA256
// (no salt, empty info) to an AES-128 key, and each secret AES-128-CBC with PKCS7 padding under
// the 16-byte IV sent as its parameters. Every key byte held here is wiped when it goes.
class SecretSessionCipher
{
public:
    static constexpr const char* algorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

    // Makes a fresh key pair; publicKey() stays empty when that failed.
    SecretSessionCipher();
    ~SecretSessionCipher();
    SecretSessionCipher(const SecretSessionCipher&) = delete;
    SecretSessionCipher& operator=(const SecretSessionCipher&) = delete;

    // Our public key, big-endian, as OpenSession takes it.
    const QByteArray& publicKey() const { return m_publicKey; }
    // Derives the session key from the service's public key; false for a key outside the group
    // (0, 1, p-1 or beyond), which would give a shared secret anyone could guess.
    bool agree(const QByteArray& servicePublicKey);
    // One secret of the session; nullopt where it does not decrypt (wrong IV size, bad padding).
    std::optional<QByteArray> decrypt(const QByteArray& iv, const QByteArray& value) const;

private:
    std::string m_privateKey; // big-endian exponent, left-padded to the group's 128 bytes
    QByteArray m_publicKey;
    std::string m_key; // AES-128, empty until agree() succeeds
};
