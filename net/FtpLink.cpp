#include "net/FtpLink.h"

#include "net/LinkBackend.h"

FtpLink::FtpLink(std::unique_ptr<LinkBackend> impl)
    : m_impl(std::move(impl))
{
}

FtpLink::~FtpLink() = default;

bool FtpLink::SetRemoteDir(const std::string& path)
{
    return m_impl->setRemoteDir(path);
}

bool FtpLink::GetRemoteDir(std::string& text)
{
    return m_impl->getRemoteDir(text);
}

bool FtpLink::MakeRemoteDir(const std::string& path)
{
    return m_impl->makeRemoteDir(path);
}

std::unique_ptr<RemoteFile> FtpLink::OpenRemoteFile(const std::string& name, Access access)
{
    return m_impl->openRemoteFile(name, access);
}

bool FtpLink::UploadFile(const std::string& localPath, const std::string& remotePath, bool binary)
{
    return m_impl->uploadFile(localPath, remotePath, binary);
}

bool FtpLink::RemoteFileExists(const std::string& name)
{
    return m_impl->remoteFileExists(name);
}

long FtpLink::GetLastErrorCode() const
{
    return m_impl->lastErrorCode();
}

void FtpLink::Close()
{
    m_impl->close();
}

bool FtpLink::isEncrypted() const
{
    return m_impl->isEncrypted();
}
