/*
 * Feeds a local file to libcurl's read callback. onRead forwards to read(), which either reads
 * straight into libcurl's buffer or refills m_pending through the normalizer and hands it out in
 * pieces. Returning 0 ends the upload, while an abort fails it and leaves the cause in
 * m_errorNumber.
 */
#include "net/UploadSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>

UploadSource::UploadSource(const std::string& path, bool text)
    : m_file(std::fopen(path.c_str(), "rb"), &std::fclose)
    , m_text(text)
{
    if (!m_file)
        m_errorNumber = errno != 0 ? errno : ENOENT;
}

std::size_t UploadSource::onRead(char* buffer, std::size_t size, std::size_t count, void* self)
{
    return static_cast<UploadSource*>(self)->read(buffer, size * count);
}

std::size_t UploadSource::read(char* buffer, std::size_t room)
{
    if (!m_text) {
        const std::size_t n = std::fread(buffer, 1, room, m_file.get());
        if (n == 0 && std::ferror(m_file.get())) {
            m_errorNumber = errno != 0 ? errno : EIO;
            return CURL_READFUNC_ABORT;
        }
        return n;
    }
    // Loops because a chunk may leave m_pending empty, and returning 0 then would end the upload
    // early.
    while (m_pendingPos == m_pending.size() && !m_atEnd) {
        m_pending.clear();
        m_pendingPos = 0;
        char chunk[16384];
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, m_file.get());
        if (n == 0 && std::ferror(m_file.get())) {
            m_errorNumber = errno != 0 ? errno : EIO;
            return CURL_READFUNC_ABORT;
        }
        if (n == 0) {
            // Set before the last pass, which still hands out whatever finish() adds.
            m_atEnd = true;
            m_normalizer.finish(m_pending);
        } else {
            m_normalizer.append(chunk, n, m_pending);
        }
    }
    const std::size_t n = std::min(room, m_pending.size() - m_pendingPos);
    std::memcpy(buffer, m_pending.data() + m_pendingPos, n);
    m_pendingPos += n;
    return n;
}
