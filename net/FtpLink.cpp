#include "net/FtpLink.h"

#include <curl/curl.h>

#include "net/LinkBackend.h"
#include "net/RenameBatch.h"

// Takes ownership of the backend, which must not be null: the methods use it unchecked.
FtpLink::FtpLink(std::unique_ptr<LinkBackend> impl)
    : m_impl(std::move(impl))
{
}

// Defined here because the header only declares LinkBackend, and deleting it needs the complete
// type.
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
    return !beginMakeDir(path)->finish().failed();
}

std::unique_ptr<RemoteFile> FtpLink::OpenRemoteFile(const std::string& name, Access access)
{
    return m_impl->openRemoteFile(name, access);
}

bool FtpLink::UploadFile(const std::string& localPath, const std::string& remotePath, bool binary)
{
    return !beginUpload(localPath, remotePath, binary)->finish().failed();
}

bool FtpLink::RemoteFileExists(const std::string& name)
{
    // Kept in a variable because value is read after finish. A failed task and a value of 0 both
    // give false; a caller that must tell them apart uses beginExists.
    const auto task = beginExists(name);
    return !task->finish().failed() && task->value > 0;
}

long FtpLink::GetLastErrorCode() const
{
    return m_impl->lastErrorCode();
}

std::string FtpLink::lastErrorText() const
{
    return m_impl->lastErrorText();
}

void FtpLink::Close()
{
    m_impl->close();
}

std::unique_ptr<RenameBatch> FtpLink::beginRenameBatch()
{
    return m_impl->beginRenameBatch();
}

bool FtpLink::batchesRenames() const
{
    return m_impl->batchesRenames();
}

std::optional<bool> FtpLink::binaryMode() const
{
    return m_impl->binaryMode();
}

bool FtpLink::isEncrypted() const
{
    return m_impl->isEncrypted();
}

void FtpLink::setWaitHook(WaitHook hook)
{
    m_impl->setWaitHook(std::move(hook));
}

std::unique_ptr<LinkTask> FtpLink::beginMakeDir(const std::string& path)
{
    return m_impl->beginMakeDir(path);
}

std::unique_ptr<LinkTask> FtpLink::beginExists(const std::string& name, bool listedBefore)
{
    return m_impl->beginExists(name, listedBefore);
}

std::unique_ptr<LinkTask> FtpLink::beginUpload(const std::string& localPath, const std::string& remotePath,
                                               bool binary, bool ownName)
{
    return m_impl->beginUpload(localPath, remotePath, binary, ownName);
}

std::unique_ptr<LinkTask> FtpLink::beginFileTime(const std::string& name)
{
    return m_impl->beginFileTime(name);
}

std::unique_ptr<LinkTask> FtpLink::beginSize(const std::string& name)
{
    return m_impl->beginSize(name);
}

std::unique_ptr<LinkTask> FtpLink::beginListing(const std::string& folder)
{
    return m_impl->beginListing(folder);
}

bool FtpLink::offersFolderEntries()
{
    return m_impl->offersFolderEntries();
}

FolderEntries FtpLink::folderEntries(const std::string& folder)
{
    // May send FEAT and wait for the reply, so it has to come before the listing task starts.
    if (!m_impl->offersFolderEntries())
        return {};
    const auto task = beginFolderEntries(folder);
    if (task->finish().failed())
        return {};
    return folderEntriesIn(task->text);
}

std::unique_ptr<LinkTask> FtpLink::beginFolderEntries(const std::string& folder)
{
    return m_impl->beginFolderEntries(folder);
}

FolderEntries FtpLink::folderEntriesIn(const std::string& listing) const
{
    return m_impl->folderEntriesIn(listing);
}

std::unique_ptr<LinkTask> FtpLink::beginRename(const std::string& from, const std::string& to)
{
    return m_impl->beginRename(from, to);
}

std::unique_ptr<LinkTask> FtpLink::beginRemove(const std::string& name)
{
    return m_impl->beginRemove(name);
}

std::unique_ptr<LinkTask> FtpLink::beginRemoveDir(const std::string& path)
{
    return m_impl->beginRemoveDir(path);
}

std::unique_ptr<LinkTask> FtpLink::beginSetMode(const std::string& name, int mode)
{
    return m_impl->beginSetMode(name, mode);
}

std::unique_ptr<LinkTask> FtpLink::beginLogin()
{
    return m_impl->beginLogin();
}

void FtpLink::finishLogin()
{
    // Call only after the login task has ended: until then the FTP backend's stored result is
    // still CURLE_FAILED_INIT, which is raised as a failed login.
    m_impl->finishLogin();
}

std::string FtpLink::hashAlgorithm()
{
    return m_impl->hashAlgorithm();
}

std::unique_ptr<LinkTask> FtpLink::beginServerHash(const std::string& name)
{
    // The first call can block on FEAT, although the hash itself is only started. A server
    // offering just XMD5 yields "MD5" and goes on; with no hash offered the name is empty, and the
    // caller gets a failed task to finish as usual, not null.
    if (m_impl->hashAlgorithm().empty())
        return LinkTask::refused(LinkFailure::curl(CURLE_UNSUPPORTED_PROTOCOL));
    return m_impl->beginServerHash(name);
}
