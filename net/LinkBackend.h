#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/FolderEntries.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "net/RenameBatch.h"
#include "net/WaitHook.h"

// What one protocol does behind an FtpLink (FTP with or without TLS, or SFTP), so that the run
// and Verify use every server through the same operations. See FtpLink for their contract.
class LinkBackend
{
public:
    virtual ~LinkBackend() = default;

    virtual bool setRemoteDir(const std::string& path) = 0;
    virtual bool getRemoteDir(std::string& text) const = 0;
    virtual std::unique_ptr<RemoteFile> openRemoteFile(const std::string& name, FtpLink::Access access) = 0;
    virtual long lastErrorCode() const = 0;
    virtual std::string lastErrorText() const = 0;
    virtual bool isEncrypted() const = 0;
    virtual void close() noexcept = 0;
    virtual void setWaitHook(WaitHook hook) = 0;
    virtual std::unique_ptr<LinkTask> beginLogin() = 0;
    virtual void finishLogin() = 0;

    // The operations that run as one task each (net/LinkTask.h); a failed task's code is the
    // link's last error code from then on.
    virtual std::unique_ptr<LinkTask> beginMakeDir(const std::string& path) = 0;
    virtual std::unique_ptr<LinkTask> beginExists(const std::string& name, bool listedBefore) = 0;
    virtual std::unique_ptr<LinkTask> beginUpload(const std::string& localPath, const std::string& remotePath,
                                                  bool binary, bool ownName) = 0;
    virtual std::unique_ptr<LinkTask> beginSize(const std::string& name) = 0;
    virtual std::unique_ptr<LinkTask> beginFileTime(const std::string& name) = 0;
    virtual std::unique_ptr<LinkTask> beginListing(const std::string& folder) = 0;
    // Whether the server lists a folder with each file's exact size and time (asked once), the
    // task that lists one (its text), and the files that text names.
    virtual bool offersFolderEntries() = 0;
    virtual std::unique_ptr<LinkTask> beginFolderEntries(const std::string& folder) = 0;
    virtual FolderEntries folderEntriesIn(const std::string& listing) const = 0;
    virtual std::unique_ptr<LinkTask> beginRename(const std::string& from, const std::string& to) = 0;
    virtual std::unique_ptr<LinkTask> beginRemove(const std::string& name) = 0;
    virtual std::unique_ptr<LinkTask> beginRemoveDir(const std::string& path) = 0;
    virtual std::unique_ptr<LinkTask> beginSetMode(const std::string& name, int mode) = 0;
    // The mode of the connection's last transfer: true binary, false ASCII; none where unknown
    // or where the protocol has no modes (SFTP).
    virtual std::optional<bool> binaryMode() const { return std::nullopt; }
    // FTP's connection of its own for renames in a row, in place of this link's (see
    // FtpLink::beginRenameBatch); none where the protocol has no such thing.
    virtual std::unique_ptr<RenameBatch> beginRenameBatch() { return nullptr; }
    virtual bool batchesRenames() const { return false; }
    // A protocol without server-side hashes offers none; FtpLink asks for one only where offered.
    virtual std::string hashAlgorithm() { return {}; }
    virtual std::unique_ptr<LinkTask> beginServerHash(const std::string&) { return nullptr; }
};
