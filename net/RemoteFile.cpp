/*
 * Forwards reads, writes and closing to the Impl that the file owns, so users of the public header
 * see nothing of libcurl.
 */
#include "net/RemoteFile.h"

#include "net/RemoteFileImpl.h"

RemoteFile::RemoteFile(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Defaulted here, where Impl is a complete type, because unique_ptr must be able to delete it.
RemoteFile::~RemoteFile() = default;

bool RemoteFile::ReadLine(std::string& text)
{
    return m_impl->readLine(text);
}

bool RemoteFile::lastLineCut() const
{
    return m_impl->lastLineCut();
}

void RemoteFile::stopReadingAfter(std::size_t bytes)
{
    m_impl->stopReadingAfter(bytes);
}

std::size_t RemoteFile::ReadBlock(void* buffer, std::size_t size)
{
    return m_impl->readBlock(buffer, size);
}

void RemoteFile::WriteBlock(const void* data, std::size_t count)
{
    m_impl->writeBlock(data, count);
}

void RemoteFile::Finish()
{
    m_impl->finish();
}

void RemoteFile::Close()
{
    m_impl->close();
}
