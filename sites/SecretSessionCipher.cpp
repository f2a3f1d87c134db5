/*
 * Agrees on an AES key with the other end of a session by Diffie-Hellman, then decrypts the
 * secrets sent under it. The constructor makes the key pair, agree() turns the service's public
 * key and our exponent into m_key, and decrypt() works only once m_key is there. Failure shows as
 * an empty member: without m_privateKey agree() returns false, without m_key decrypt() returns
 * nullopt. agree() may be called again, and each call drops the former key first.
 */
#include "sites/SecretSessionCipher.h"

#include "base/SecretWipe.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace {

constexpr int groupBytes = 128; // 1024 bits
constexpr int keyBytes = 16;    // AES-128
constexpr int blockBytes = 16;

// BN_clear_free overwrites the number before it frees it: every number here may be a key.
struct BigNumberFree
{
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using BigNumber = std::unique_ptr<BIGNUM, BigNumberFree>;

struct BigNumberContextFree
{
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using BigNumberContext = std::unique_ptr<BN_CTX, BigNumberContextFree>;

struct KdfFree
{
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree
{
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Big-endian bytes to a number, null when it cannot be allocated. The cast to int holds because
// the callers pass at most 128 bytes.
BigNumber fromBytes(const void* data, std::size_t size)
{
    return BigNumber(BN_bin2bn(static_cast<const unsigned char*>(data), static_cast<int>(size), nullptr));
}

// Big-endian, left-padded to the group's size; empty on failure.
std::string paddedBytes(const BIGNUM& number)
{
    std::string bytes(groupBytes, '\0');
    // The call returns the padded length, or -1 when the number does not fit. The callers tell
    // failure by the empty string alone.
    if (BN_bn2binpad(&number, reinterpret_cast<unsigned char*>(bytes.data()), groupBytes) != groupBytes)
        wipeSecret(bytes);
    return bytes;
}

const unsigned char* bytesOf(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

SecretSessionCipher::SecretSessionCipher()
{
    const BigNumber prime(BN_get_rfc2409_prime_1024(nullptr));
    BigNumber exponent(BN_secure_new());
    const BigNumber generator(BN_new());
    const BigNumber ours(BN_new());
    const BigNumberContext context(BN_CTX_secure_new());
    if (!prime || !exponent || !generator || !ours || !context || BN_set_word(generator.get(), 2) != 1)
        return;
    // An exponent of 2 to p-2: 0 and 1 would give away the shared secret.
    do {
        if (BN_priv_rand_range(exponent.get(), prime.get()) != 1)
            return;
    } while (BN_cmp(exponent.get(), BN_value_one()) <= 0);
    // The flag makes BN_mod_exp take its constant-time path, so that the time taken does not
    // depend on the exponent's bits. It must be set before the call.
    BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
    if (BN_mod_exp(ours.get(), generator.get(), exponent.get(), prime.get(), context.get()) != 1)
        return;
    m_privateKey = paddedBytes(*exponent);
    if (m_privateKey.empty())
        return;
    // Sized to the number itself, without leading zeros, so the key can be shorter than 128 bytes.
    m_publicKey = QByteArray(BN_num_bytes(ours.get()), '\0');
    BN_bn2bin(ours.get(), reinterpret_cast<unsigned char*>(m_publicKey.data()));
}

SecretSessionCipher::~SecretSessionCipher()
{
    wipeSecret(m_privateKey);
    wipeSecret(m_key);
}

bool SecretSessionCipher::agree(const QByteArray& servicePublicKey)
{
    // Dropped before any check, so a failed call cannot leave the key of an earlier agreement in
    // use.
    wipeSecret(m_key);
    // A key shorter than the group is accepted, since leading zero bytes may have been left off.
    if (m_privateKey.empty() || servicePublicKey.isEmpty() || servicePublicKey.size() > groupBytes)
        return false;
    const BigNumber prime(BN_get_rfc2409_prime_1024(nullptr));
    const BigNumber theirs = fromBytes(servicePublicKey.constData(), static_cast<std::size_t>(servicePublicKey.size()));
    const BigNumber exponent = fromBytes(m_privateKey.data(), m_privateKey.size());
    const BigNumber limit(BN_new());
    const BigNumber shared(BN_secure_new());
    const BigNumberContext context(BN_CTX_secure_new());
    if (!prime || !theirs || !exponent || !limit || !shared || !context || !BN_copy(limit.get(), prime.get())
        || BN_sub_word(limit.get(), 1) != 1)
        return false;
    // Accepts 2 to p-2; limit is p-1 here. For example, p-1 raised to any power is either 1 or
    // p-1.
    if (BN_cmp(theirs.get(), BN_value_one()) <= 0 || BN_cmp(theirs.get(), limit.get()) >= 0)
        return false;
    // The exponent was rebuilt from bytes, which do not carry the flag set in the constructor.
    BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
    if (BN_mod_exp(shared.get(), theirs.get(), exponent.get(), prime.get(), context.get()) != 1)
        return false;
    // HKDF hashes bytes, not a number, so both ends need the same length: a shared number of 127
    // bytes gets one zero byte in front.
    std::string secret = paddedBytes(*shared);
    if (secret.empty())
        return false;

    const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    const std::unique_ptr<EVP_KDF_CTX, KdfContextFree> derivation(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    // An array and not a literal, because the parameter takes a pointer to non-const char; the
    // size 0 there means up to the NUL.
    char digest[] = "SHA256";
    // No salt and no info: HKDF then extracts under a key of zeros, as the service does.
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.data(), secret.size()),
        OSSL_PARAM_construct_end(),
    };
    std::string key(keyBytes, '\0');
    const bool derived = derivation
        && EVP_KDF_derive(derivation.get(), reinterpret_cast<unsigned char*>(key.data()), key.size(), parameters) == 1;
    // Wiped before either return, whether the derivation worked or not.
    wipeSecret(secret);
    if (!derived) {
        wipeSecret(key);
        return false;
    }
    m_key = std::move(key);
    return true;
}

std::optional<QByteArray> SecretSessionCipher::decrypt(const QByteArray& iv, const QByteArray& value) const
{
    // PKCS7 adds 1 to 16 bytes, so even an empty secret arrives as one whole block; an empty or
    // uneven value cannot be one.
    if (m_key.size() != keyBytes || iv.size() != blockBytes || value.isEmpty() || value.size() % blockBytes != 0)
        return std::nullopt;
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context
        || EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, bytesOf(m_key),
                              reinterpret_cast<const unsigned char*>(iv.constData()))
            != 1)
        return std::nullopt;
    // The plaintext is shorter than the value by the padding, so this is room enough. With a
    // 32-byte value the update writes 16 bytes and holds the last block back; if that block
    // carries 11 bytes of secret, the final step sets last to 11 and 27 bytes remain.
    QByteArray plain(value.size(), '\0');
    int written = 0;
    int last = 0;
    // The padding is checked and taken off by the final step (PKCS7 is OpenSSL's default).
    const bool decrypted =
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                          reinterpret_cast<const unsigned char*>(value.constData()), static_cast<int>(value.size()))
            == 1
        && EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &last) == 1;
    if (!decrypted) {
        // The update may have written decrypted blocks before the final step found bad padding.
        wipeSecret(plain);
        return std::nullopt;
    }
    plain.truncate(written + last); // the padding itself is never written out
    return plain;
}
