#pragma once

#include <memory>
#include <string>

#include "net/RemoteFile.h"

class LinkBackend;

// One connection to one server, with the current folder kept as an absolute path: FTP (the
// folder the server reported), FTP over TLS, or SFTP behind the same operations.
class FtpLink
{
public:
    enum class Access { Read, Write };

    ~FtpLink(); // closes it; never fails

    bool SetRemoteDir(const std::string& path);   // relative to the current folder, or absolute
    bool GetRemoteDir(std::string& text);         // text empty on false
    bool MakeRemoteDir(const std::string& path);
    // Opens a file for reading or writing in ASCII mode; raises TransferError when it cannot be
    // opened (a missing file included).
    std::unique_ptr<RemoteFile> OpenRemoteFile(const std::string& name, Access access);
    // On false, GetLastErrorCode() describes the failure.
    bool UploadFile(const std::string& localPath, const std::string& remotePath, bool binary);
    bool RemoteFileExists(const std::string& name); // the current folder is unchanged
    // The code of the last failed operation of this link (see TransferError::code()); 0 if none.
    long GetLastErrorCode() const;
    void Close(); // never fails; a second call does nothing
    // True when TLS or SSH protects the login and every transfer; false for plain FTP, where
    // the password crossed the network in clear.
    bool isEncrypted() const;

    class Impl; // FTP, with or without TLS
    explicit FtpLink(std::unique_ptr<LinkBackend> impl);

private:
    std::unique_ptr<LinkBackend> m_impl;
};
