/*
 * Opens the source at construction, so isOpen() answers before any attempt; the first configure()
 * uses that source, later ones replace it.
 */
#include "net/UploadAttempts.h"

UploadAttempts::UploadAttempts(std::string path, bool text)
    : m_path(std::move(path))
    , m_text(text)
{
    m_source.emplace(m_path, m_text);
}

void UploadAttempts::configure(CURL* easy)
{
    if (m_used)
        m_source.emplace(m_path, m_text); // from the start again
    m_used = true;
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &UploadSource::onRead);
    // Points into this object, which must stay in place during the transfer.
    curl_easy_setopt(easy, CURLOPT_READDATA, &*m_source);
}
