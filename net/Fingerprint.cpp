#include "net/Fingerprint.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

std::string sha256Base64(const void* data, std::size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(data, length, digest, &digestLength, EVP_sha256(), nullptr) != 1)
        return {};
    unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int textLength = EVP_EncodeBlock(text, digest, static_cast<int>(digestLength));
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(textLength));
}

} // namespace

std::string publicKeyPin(const std::string& pemCertificate)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(pemCertificate.data(), static_cast<int>(pemCertificate.size())), &BIO_free);
    if (!in)
        return {};
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!certificate)
        return {};
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &der);
    if (length <= 0)
        return {};
    const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(der, [](unsigned char* p) { OPENSSL_free(p); });
    const std::string hash = sha256Base64(der, static_cast<std::size_t>(length));
    return hash.empty() ? hash : "sha256//" + hash;
}

std::string hostKeyFingerprint(const void* key, std::size_t length)
{
    std::string hash = sha256Base64(key, length);
    if (hash.empty())
        return hash;
    while (!hash.empty() && hash.back() == '=')
        hash.pop_back();
    return "SHA256:" + hash;
}
