// The encrypted session's key exchange on its own; the whole session is tested against the real
// keyring (KeychainSecretStoreTest).
#include <gtest/gtest.h>

#include "sites/SecretSessionCipher.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace {

// The 1024-bit MODP group of RFC 2409 (Oakley group 2), written out as the RFC gives it.
const QByteArray prime = QByteArray::fromHex(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF");

QByteArray primeMinus(unsigned char n)
{
    QByteArray bytes = prime;
    bytes[bytes.size() - 1] = static_cast<char>(static_cast<unsigned char>(bytes.back()) - n);
    return bytes;
}

TEST(SecretSessionCipher, OffersAPublicKeyOfTheGroup)
{
    const SecretSessionCipher cipher;
    const QByteArray key = cipher.publicKey();
    ASSERT_FALSE(key.isEmpty());
    EXPECT_LE(key.size(), prime.size());
    EXPECT_TRUE(key.size() < prime.size() || key < prime) << "below the prime";
    EXPECT_NE(key, SecretSessionCipher().publicKey()) << "a fresh key pair each time";
}

// A service key outside the group, or one of its two trivial elements, would give a shared secret
// anyone could work out: no session key comes of it, and nothing decrypts.
TEST(SecretSessionCipher, RefusesAServiceKeyAnyoneCouldGuess)
{
    struct Case
    {
        const char* what;
        QByteArray key;
    };
    const std::vector<Case> cases = {
        {"empty", QByteArray()},
        {"zero", QByteArray(1, '\0')},
        {"one", QByteArray(1, '\1')},
        {"one, left-padded", QByteArray(127, '\0') + QByteArray(1, '\1')},
        {"p - 1", primeMinus(1)},
        {"p", prime},
        {"longer than the group", QByteArray(1, '\1') + prime},
    };
    for (const Case& c : cases) {
        SecretSessionCipher cipher;
        EXPECT_FALSE(cipher.agree(c.key)) << c.what;
        EXPECT_FALSE(cipher.decrypt(QByteArray(16, 'i'), QByteArray(16, 'v'))) << c.what;
    }
}

TEST(SecretSessionCipher, TakesAnyOtherElementAndDecryptsOnlyWholeBlocks)
{
    SecretSessionCipher service;
    SecretSessionCipher cipher;
    ASSERT_TRUE(cipher.agree(primeMinus(2))) << "p - 2 is an element of the group";
    ASSERT_TRUE(cipher.agree(service.publicKey()));
    EXPECT_FALSE(cipher.decrypt(QByteArray(16, 'i'), QByteArray())) << "no block";
    EXPECT_FALSE(cipher.decrypt(QByteArray(16, 'i'), QByteArray(15, 'v'))) << "part of a block";
    EXPECT_FALSE(cipher.decrypt(QByteArray(8, 'i'), QByteArray(16, 'v'))) << "a short IV";
}

} // namespace
