#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/LineEndNormalizer.h"

struct UploadJob;
struct evp_md_ctx_st;

// The sizes and hash of one file as an upload sends it (see measureUpload, upload/UploadJob.h),
// taken from its bytes as they come, in any pieces: while the file is extracted, so it is not
// read again. One owner: the thread that extracts the file.
class UploadMeasurement
{
public:
    explicit UploadMeasurement(bool binary);
    ~UploadMeasurement();
    UploadMeasurement(const UploadMeasurement&) = delete;
    UploadMeasurement& operator=(const UploadMeasurement&) = delete;

    // The next bytes of the file; raises std::runtime_error when the hash cannot take them.
    void add(const char* data, std::size_t size);
    std::uint64_t bytes() const { return m_bytes; }
    // Fills job's bytes, sentBytes, crlfBytes, noCrBytes and sha256 from the bytes given so far.
    // False when the hash failed. Once only.
    bool finish(UploadJob& job);

private:
    struct DigestFree
    {
        void operator()(evp_md_ctx_st* digest) const;
    };
    std::unique_ptr<evp_md_ctx_st, DigestFree> m_digest;
    bool m_binary;
    bool m_failed = false;
    LineEndNormalizer m_normalizer;
    std::string m_out;
    std::uint64_t m_bytes = 0, m_text = 0, m_lineEnds = 0, m_loneCrs = 0;
};
