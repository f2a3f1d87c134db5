#pragma once

#include <memory>
#include <string>

#include "net/FtpLink.h"

// What one protocol does behind an FtpLink (FTP with or without TLS, or SFTP), so that the run
// and Verify use every server through the same operations. See FtpLink for their contract.
class LinkBackend
{
public:
    virtual ~LinkBackend() = default;

    virtual bool setRemoteDir(const std::string& path) = 0;
    virtual bool getRemoteDir(std::string& text) const = 0;
    virtual bool makeRemoteDir(const std::string& path) = 0;
    virtual std::unique_ptr<RemoteFile> openRemoteFile(const std::string& name, FtpLink::Access access) = 0;
    virtual bool uploadFile(const std::string& localPath, const std::string& remotePath, bool binary) = 0;
    virtual bool remoteFileExists(const std::string& name) = 0;
    virtual long lastErrorCode() const = 0;
    virtual bool isEncrypted() const = 0;
    virtual void close() noexcept = 0;
};
