#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/FolderEntries.h"
#include "net/LinkTask.h"
#include "net/RemoteFile.h"
#include "net/WaitHook.h"

class LinkBackend;
class RenameBatch;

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
    // Opens a file for reading (in binary mode: the bytes as the server holds them) or writing
    // (in ASCII mode); raises TransferError when it cannot be opened (a missing file included).
    std::unique_ptr<RemoteFile> OpenRemoteFile(const std::string& name, Access access);
    // On false, GetLastErrorCode() describes the failure.
    bool UploadFile(const std::string& localPath, const std::string& remotePath, bool binary);
    // True only when the server says the entry exists; false also when it gave no reliable answer
    // (see beginExists). The current folder is unchanged.
    bool RemoteFileExists(const std::string& name);
    // The code of the last failed operation of this link (see TransferError::code()); 0 if none.
    long GetLastErrorCode() const;
    // The server's words on the last failed operation, when it gave any (the reply to a refused
    // CWD); empty otherwise.
    std::string lastErrorText() const;
    void Close(); // never fails; a second call does nothing
    // True when TLS or SSH protects the login and every transfer; false for plain FTP, where
    // the password crossed the network in clear.
    bool isEncrypted() const;
    // Whether the connection's last transfer went in binary mode (true) or ASCII mode (false), as
    // far as the link knows; none before its first one, on a new connection and for SFTP. A
    // transfer in another mode costs FTP one more round trip (TYPE).
    std::optional<bool> binaryMode() const;
    // Asked by every later transfer of the link instead of the session's hook.
    void setWaitHook(WaitHook hook);
    // The login of a link made without one (TransferSession::prepareLink), started without
    // waiting; once its task has ended, finishLogin raises what connect would have raised.
    std::unique_ptr<LinkTask> beginLogin();
    void finishLogin();

    // The same operations started without waiting, for several links driven at once by one
    // thread (net/LinkTask.h), and those of a replacement under a name of its own. Each task must
    // end before the next operation of this link starts.
    std::unique_ptr<LinkTask> beginMakeDir(const std::string& path);
    // Whether the entry is there: presenceOf(task) (net/EntryPresence.h). Absent only where the
    // server says so in a way that proves it (SFTP's "no such file", an FTP listing of its folder
    // that would have named it); a refusal, or a name starting with a dot that no FTP listing is
    // sure to show, is Unknown (a failed task). value: 1 present, 0 absent. listedBefore: a
    // listing of its folder named the entry, so one that does not name it now proves it gone,
    // a dot name too (a temporary name of the run's own that the size check's listing showed).
    std::unique_ptr<LinkTask> beginExists(const std::string& name, bool listedBefore = false);
    // ownName: the remote name is one of the upload's own, not yet the site's, so a Cancel may
    // abandon the upload while it sends.
    std::unique_ptr<LinkTask> beginUpload(const std::string& localPath, const std::string& remotePath, bool binary,
                                          bool ownName = false);
    // value: the file's size on the server in bytes.
    std::unique_ptr<LinkTask> beginSize(const std::string& name);
    // The file's modification time to the second, as the server stats it (SFTP's attributes,
    // FTP's MDTM): the task's text, in the form of an MLSD modify fact (net/FolderEntries.h).
    std::unique_ptr<LinkTask> beginFileTime(const std::string& name);
    // The long listing of a folder, dot files included, as the server words it: the task's text.
    // Not every server lists its dot files; SFTP gives none.
    std::unique_ptr<LinkTask> beginListing(const std::string& folder);
    // Whether the server lists a folder with each file's size and modification time, as an FTP
    // server that offers MLSD in its FEAT reply does (asked once per link) and every SFTP server.
    bool offersFolderEntries();
    // The regular files of a folder with their sizes and times; empty when the server offers no
    // such listing or could not list the folder (a missing one included).
    FolderEntries folderEntries(const std::string& folder);
    // The same listing as a task (its text), and the files that text names.
    std::unique_ptr<LinkTask> beginFolderEntries(const std::string& folder);
    FolderEntries folderEntriesIn(const std::string& listing) const;
    // Renames a file; the server may refuse when the new name is taken. value 1: the server
    // refused the file itself (FTP's RNFR), whatever the new name.
    std::unique_ptr<LinkTask> beginRename(const std::string& from, const std::string& to);
    std::unique_ptr<LinkTask> beginRemove(const std::string& name); // a file
    std::unique_ptr<LinkTask> beginRemoveDir(const std::string& path); // an empty folder
    // Sets a file's permission bits (0644): FTP's SITE CHMOD, SFTP's setstat. A failed task's
    // text holds the server's words.
    std::unique_ptr<LinkTask> beginSetMode(const std::string& name, int mode);
    // FTP: a connection that renames with its commands in a row (net/RenameBatch.h), with this
    // link's login and TLS, in place of this link: the link is closed (its connection ends on the
    // batch's thread, before the new one logs in) and takes no more work. Null, with the link
    // as it was, for SFTP or a closed link.
    std::unique_ptr<RenameBatch> beginRenameBatch();
    bool batchesRenames() const; // whether beginRenameBatch gives one
    // The hash the server computes of a file it holds, where its FEAT offers one (HASH, XSHA256,
    // XSHA1, XMD5; asked once per link): "SHA-256", "SHA-1" or "MD5"; empty where none is
    // offered (SFTP too).
    std::string hashAlgorithm();
    // That hash of a file, in lower-case hex: the task's text. Refused where none is offered.
    std::unique_ptr<LinkTask> beginServerHash(const std::string& name);

    class Impl; // FTP, with or without TLS
    explicit FtpLink(std::unique_ptr<LinkBackend> impl);

private:
    std::unique_ptr<LinkBackend> m_impl;
};
