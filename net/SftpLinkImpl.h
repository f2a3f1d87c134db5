#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/ChannelLink.h"
#include "net/ConnectSettings.h"
#include "net/FtpLink.h"
#include "net/KnownHosts.h"
#include "net/PeerIdentity.h"
#include "net/TransferChannel.h"
#include "net/TransferError.h"
#include "net/WaitHook.h"

// One SSH connection with its SFTP session, behind the operations of an FtpLink: one easy
// handle on one multi handle, whose cached connection every operation reuses. SFTP has no
// current folder, so the link keeps one (absolute, from the login folder the server names) and
// every path goes out absolute. SFTP has no ASCII mode either: text goes out with its CR LF line
// ends turned into LF, the bytes a Unix FTP server would store.
class SftpLinkImpl : public ChannelLink
{
public:
    // Logs in with the password; raises TransferError, or PeerTrustError for a host key the
    // site does not hold.
    // waitHook: asked by every transfer of the link, the login included (net/WaitHook.h).
    // limits: the session's, copied into the link's channel.
    static std::unique_ptr<FtpLink> connect(const ConnectSettings& settings, const TransferLimits& limits,
                                            const WaitHook& waitHook = {});
    // The same link before its login, which FtpLink::beginLogin starts.
    static std::unique_ptr<FtpLink> unconnected(const ConnectSettings& settings, const TransferLimits& limits,
                                                const WaitHook& waitHook = {});
    // Goes just as far as the server's host key, so no password is ever sent, and gives it when
    // a connect would trust it; raises PeerTrustError when it would not.
    static PeerIdentity identify(const ConnectSettings& settings, const TransferLimits& limits);

    SftpLinkImpl(ConnectSettings settings, const TransferLimits& limits, bool keyOnly);
    ~SftpLinkImpl() override;
    SftpLinkImpl(const SftpLinkImpl&) = delete;
    SftpLinkImpl& operator=(const SftpLinkImpl&) = delete;

    // How each operation is done over SFTP: a folder is entered when it can be listed,
    bool setRemoteDir(const std::string& path) override;
    bool getRemoteDir(std::string& text) const override;
    // made with the SFTP mkdir request,
    std::unique_ptr<LinkTask> beginMakeDir(const std::string& path) override;
    // read and written as one SFTP file each (text written with LF line ends),
    std::unique_ptr<RemoteFile> openRemoteFile(const std::string& name, FtpLink::Access access) override;
    std::unique_ptr<LinkTask> beginUpload(const std::string& localPath, const std::string& remotePath, bool binary,
                                          bool ownName) override;
    // an entry exists when the server gives its attributes, and its size is one of them,
    // SFTP's "no such file" proves absence whatever the name: listedBefore adds nothing.
    std::unique_ptr<LinkTask> beginExists(const std::string& name, bool listedBefore) override;
    std::unique_ptr<LinkTask> beginSize(const std::string& name) override;
    std::unique_ptr<LinkTask> beginFileTime(const std::string& name) override; // the attributes' mtime
    std::unique_ptr<LinkTask> beginListing(const std::string& folder) override; // refused: a stat each instead
    // a folder's files with their sizes and times are its directory read, as the server words it,
    bool offersFolderEntries() override { return true; }
    std::unique_ptr<LinkTask> beginFolderEntries(const std::string& folder) override;
    FolderEntries folderEntriesIn(const std::string& listing) const override;
    // and renames and removals are the SFTP requests of those names.
    std::unique_ptr<LinkTask> beginRename(const std::string& from, const std::string& to) override;
    std::unique_ptr<LinkTask> beginRemove(const std::string& name) override;
    std::unique_ptr<LinkTask> beginRemoveDir(const std::string& path) override;
    std::unique_ptr<LinkTask> beginSetMode(const std::string& name, int mode) override;
    std::string lastErrorText() const override { return m_lastErrorText; }
    bool isEncrypted() const override { return true; }
    void close() noexcept override;

private:
    std::unique_ptr<LinkTask> beginLogin() override;
    void finishLogin() override; // raises TransferError, or PeerTrustError for the host key
    static int onHostKey(void* self, int keyType, const char* key, std::size_t length);
    void prepare(const std::string& url) override;
    bool connectionLost(CURLcode result) const override;
    CURLcode run(const std::string& url, const std::function<void(CURL*)>& configure);
    // The entry's attributes, which read turns into the task's answer.
    std::unique_ptr<LinkTask> beginAttributes(const std::string& name, std::function<LinkFailure(LinkTask&)> read);
    // One SFTP request of libcurl's quote commands.
    std::unique_ptr<LinkTask> beginCommand(const std::string& command);
    // The name made absolute against the current folder, with "." and ".." resolved.
    std::string absolute(const std::string& name) const;
    std::string urlOf(const std::string& absolutePath) const;
    TransferError describe(CURLcode result) const override; // libcurl's text; never the password
    void requireOpen() const;
    // The server's key as the site does not trust it: unknown, changed, or refused by known_hosts.
    [[noreturn]] void throwUntrusted() const;

    ConnectSettings m_settings;
    bool m_keyOnly; // stop at the host key, whatever it is
    std::string m_rootUrl; // sftp://host:port/
    std::string m_current;
    std::string m_lastErrorText; // setRemoteDir's failure, as described
    PeerIdentity m_hostKey; // what the server showed, once it has
    KnownHostVerdict m_knownHost = KnownHostVerdict::Unknown; // known_hosts on it, for a site without one
    CURLcode m_loginResult = CURLE_FAILED_INIT;
};
