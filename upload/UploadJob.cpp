/*
 * Reads a job's local copy in chunks, either to fill in the job's measurement or to hash the copy
 * in each form a server may hold it. Both report failure by their result, false or an empty list,
 * so a partly read file never passes for a whole one.
 */
#include "upload/UploadJob.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <openssl/evp.h>

#include "net/LineEndNormalizer.h"
#include "upload/UploadMeasurement.h"

bool measureUpload(UploadJob& job)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(job.localPath.c_str(), "rb"), &std::fclose);
    if (!file)
        return false;
    try {
        UploadMeasurement measurement(job.binary);
        char chunk[65536];
        for (;;) {
            const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
            // Zero bytes means either the end or a read error; only the end may lead to finish.
            if (n == 0) {
                if (std::ferror(file.get()))
                    return false;
                break;
            }
            measurement.add(chunk, n);
        }
        return measurement.finish(job);
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

using Digest = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

// Finalises the digest, so each can be read only once; empty text means failure.
std::string hexOf(EVP_MD_CTX* digest)
{
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hashLength = 0;
    if (EVP_DigestFinal_ex(digest, hash, &hashLength) != 1)
        return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < hashLength; ++i) {
        // High half first, so the byte 0x3a gives "3a".
        text += hex[hash[i] >> 4];
        text += hex[hash[i] & 0x0f];
    }
    return text;
}

} // namespace

std::vector<std::string> hashesAsHeld(const UploadJob& job, const std::string& algorithm)
{
    // The name must match exactly. Any other gives an empty list, in which isUnchanged finds no
    // match, so the file is sent.
    const EVP_MD* kind = algorithm == "SHA-256" ? EVP_sha256()
        : algorithm == "SHA-1"                  ? EVP_sha1()
        : algorithm == "MD5"                    ? EVP_md5()
                                                : nullptr;
    if (kind == nullptr)
        return {};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(job.localPath.c_str(), "rb"), &std::fclose);
    if (!file)
        return {};
    // As sent, with CR LF line ends, without any CR.
    std::vector<Digest> digests;
    for (int form = 0; form < (job.binary ? 1 : 3); ++form) {
        digests.emplace_back(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        if (!digests.back() || EVP_DigestInit_ex(digests.back().get(), kind, nullptr) != 1)
            return {};
    }
    LineEndNormalizer normalizer;
    char chunk[16384];
    std::string out, crlf, noCr;
    const auto add = [&](const std::string& text) {
        crlf.clear();
        noCr.clear();
        // Every LF gains a CR and every CR is dropped for the third form: "a\rb\n" is hashed as it
        // stands, as "a\rb\r\n" and as "ab\n".
        for (const char c : text) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
            if (c != '\r')
                noCr += c;
        }
        return EVP_DigestUpdate(digests[0].get(), text.data(), text.size()) == 1
            && EVP_DigestUpdate(digests[1].get(), crlf.data(), crlf.size()) == 1
            && EVP_DigestUpdate(digests[2].get(), noCr.data(), noCr.size()) == 1;
    };
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        if (n == 0) {
            if (std::ferror(file.get()))
                return {};
            break;
        }
        // A binary file has a single digest and its bytes go in untouched; add would reach for the
        // two that do not exist.
        if (job.binary) {
            if (EVP_DigestUpdate(digests[0].get(), chunk, n) != 1)
                return {};
            continue;
        }
        out.clear();
        normalizer.append(chunk, n, out);
        if (!add(out))
            return {};
    }
    // The normalizer lives across chunks and may still give out text at the end, which all three
    // digests need before hexOf closes them.
    if (!job.binary) {
        out.clear();
        normalizer.finish(out);
        if (!add(out))
            return {};
    }
    std::vector<std::string> hashes;
    for (const Digest& digest : digests) {
        hashes.push_back(hexOf(digest.get()));
        // One failed digest discards the whole list, so the caller never compares against only
        // some of the forms.
        if (hashes.back().empty())
            return {};
    }
    return hashes;
}
