/*
 * Reads a job's local file once, chunk by chunk, for sizes that UploadPool::checkSize later
 * accepts from the server; a file that cannot be opened or read leaves the job unchanged.
 */
#include "update/UploadJob.h"

#include <cstdio>
#include <memory>

#include "net/LineEndNormalizer.h"

bool measureUpload(UploadJob& job)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(job.localPath.c_str(), "rb"), &std::fclose);
    if (!file)
        return false;
    LineEndNormalizer normalizer;
    std::uint64_t bytes = 0, text = 0, lineEnds = 0;
    char chunk[16384];
    std::string out;
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        if (n == 0) {
            // fread gives 0 on an error too, not only at the end.
            if (std::ferror(file.get()))
                return false;
            break;
        }
        bytes += n;
        if (job.binary)
            continue;
        out.clear();
        normalizer.append(chunk, n, out);
        text += out.size();
        for (const char c : out)
            lineEnds += c == '\n' ? 1 : 0;
    }
    out.clear();
    normalizer.finish(out);
    text += out.size();
    job.bytes = bytes;
    job.sentBytes = job.binary ? bytes : text;
    // For text, 100 normalized bytes with 4 counted line feeds give 104.
    job.crlfBytes = job.binary ? bytes : text + lineEnds;
    return true;
}
