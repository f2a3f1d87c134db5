/*
 * Hashes a file's raw bytes as they come and, for a text, counts its normalized form on the side.
 * add takes the pieces in file order, and finish closes both and derives the job's sizes from the
 * counts.
 */
#include "upload/UploadMeasurement.h"

#include <openssl/evp.h>
#include <stdexcept>

#include "upload/UploadJob.h"

void UploadMeasurement::DigestFree::operator()(evp_md_ctx_st* digest) const
{
    EVP_MD_CTX_free(digest);
}

UploadMeasurement::UploadMeasurement(bool binary)
    : m_digest(EVP_MD_CTX_new())
    , m_binary(binary)
{
    m_failed = !m_digest || EVP_DigestInit_ex(m_digest.get(), EVP_sha256(), nullptr) != 1;
}

UploadMeasurement::~UploadMeasurement() = default;

void UploadMeasurement::add(const char* data, std::size_t size)
{
    if (m_failed || EVP_DigestUpdate(m_digest.get(), data, size) != 1) {
        m_failed = true;
        throw std::runtime_error("the file cannot be hashed");
    }
    m_bytes += size;
    if (m_binary)
        return;
    // The normalizer lives across calls, so a CR LF split between two pieces still becomes one LF.
    m_out.clear();
    m_normalizer.append(data, size, m_out);
    m_text += m_out.size();
    for (const char c : m_out) {
        m_lineEnds += c == '\n' ? 1 : 0;
        m_loneCrs += c == '\r' ? 1 : 0; // what is left of CRs once CR LF has become LF
    }
}

bool UploadMeasurement::finish(UploadJob& job)
{
    if (m_failed)
        return false;
    // Set before the final step, so a second finish returns false and a later add throws.
    m_failed = true; // the digest is spent
    m_out.clear();
    m_normalizer.finish(m_out);
    m_text += m_out.size();
    m_loneCrs += m_out.size(); // a CR at the very end
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hashLength = 0;
    if (EVP_DigestFinal_ex(m_digest.get(), hash, &hashLength) != 1)
        return false;
    static constexpr char hex[] = "0123456789abcdef";
    job.sha256.clear();
    for (unsigned int i = 0; i < hashLength; ++i) {
        job.sha256 += hex[hash[i] >> 4];
        job.sha256 += hex[hash[i] & 0x0f];
    }
    // For the text "a CR LF b CR", bytes is 5, sentBytes 4 (one LF, one lone CR), crlfBytes 4 + 1
    // = 5 and noCrBytes 4 - 1 = 3.
    job.bytes = m_bytes;
    job.sentBytes = m_binary ? m_bytes : m_text;
    job.crlfBytes = m_binary ? m_bytes : m_text + m_lineEnds;
    job.noCrBytes = m_binary ? m_bytes : m_text - m_loneCrs;
    return true;
}
