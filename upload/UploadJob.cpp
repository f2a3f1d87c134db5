#include "upload/UploadJob.h"

#include <cstdio>
#include <memory>
#include <openssl/evp.h>

#include "net/LineEndNormalizer.h"

bool measureUpload(UploadJob& job)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(job.localPath.c_str(), "rb"), &std::fclose);
    if (!file)
        return false;
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        return false;
    LineEndNormalizer normalizer;
    std::uint64_t bytes = 0, text = 0, lineEnds = 0, loneCrs = 0;
    char chunk[16384];
    std::string out;
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        if (n == 0) {
            if (std::ferror(file.get()))
                return false;
            break;
        }
        bytes += n;
        if (EVP_DigestUpdate(digest.get(), chunk, n) != 1)
            return false;
        if (job.binary)
            continue;
        out.clear();
        normalizer.append(chunk, n, out);
        text += out.size();
        for (const char c : out) {
            lineEnds += c == '\n' ? 1 : 0;
            loneCrs += c == '\r' ? 1 : 0; // what is left of CRs once CR LF has become LF
        }
    }
    out.clear();
    normalizer.finish(out);
    text += out.size();
    loneCrs += out.size(); // a CR at the very end
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hashLength = 0;
    if (EVP_DigestFinal_ex(digest.get(), hash, &hashLength) != 1)
        return false;
    static constexpr char hex[] = "0123456789abcdef";
    job.sha256.clear();
    for (unsigned int i = 0; i < hashLength; ++i) {
        job.sha256 += hex[hash[i] >> 4];
        job.sha256 += hex[hash[i] & 0x0f];
    }
    job.bytes = bytes;
    job.sentBytes = job.binary ? bytes : text;
    job.crlfBytes = job.binary ? bytes : text + lineEnds;
    job.noCrBytes = job.binary ? bytes : text - loneCrs;
    return true;
}
