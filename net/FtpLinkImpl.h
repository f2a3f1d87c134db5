#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/ChannelLink.h"
#include "net/ConnectSettings.h"
#include "net/EntryPresence.h"
#include "net/FtpLink.h"
#include "net/FtpReplies.h"
#include "net/PeerIdentity.h"
#include "net/TransferChannel.h"
#include "net/TransferError.h"
#include "net/WaitHook.h"

// One FTP control connection, plain or over TLS: one easy handle on one multi handle, whose
// cached connection every operation reuses. libcurl keeps no current folder of its own, so
// every path goes out absolute (no CWD of libcurl's) and the link keeps the folder the server
// last reported.
class FtpLink::Impl : public ChannelLink
{
public:
    // Logs in; raises TransferError, or PeerTrustError for a certificate the site does not trust.
    // limits: the session's, copied into the link's channel. waitHook: asked by every transfer of
    // the link, the login included (net/WaitHook.h).
    static std::unique_ptr<FtpLink> connect(const ConnectSettings& settings, const TransferLimits& limits,
                                            const WaitHook& waitHook = {});
    // The same link before its login, which FtpLink::beginLogin starts; raises TransferError for
    // settings that cannot work.
    static std::unique_ptr<FtpLink> unconnected(const ConnectSettings& settings, const TransferLimits& limits,
                                                const WaitHook& waitHook = {});
    // Goes just as far as the TLS handshake, so no user name or password is ever sent, and
    // gives the server's certificate when a connect would trust it; raises PeerTrustError when
    // it would not, TransferError when there is no certificate to see.
    static PeerIdentity identify(const ConnectSettings& settings, const TransferLimits& limits);

    Impl(ConnectSettings settings, const TransferLimits& limits);
    ~Impl() override;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    std::unique_ptr<LinkTask> beginLogin() override;
    void finishLogin() override; // raises TransferError, or PeerTrustError for the certificate

    bool setRemoteDir(const std::string& path) override;
    bool getRemoteDir(std::string& text) const override;
    std::unique_ptr<RemoteFile> openRemoteFile(const std::string& name, Access access) override;
    std::string lastErrorText() const override;
    bool isEncrypted() const override { return m_encrypted; }
    std::optional<bool> binaryMode() const override;
    void close() noexcept override;

    // MKD; MLST where FEAT names it, then SIZE in binary mode, then NLST (an entry exists when
    // the listing names something; a refusal tells nothing); STOR; SIZE, or where the
    // server refuses it in ASCII mode libcurl's own SIZE in binary mode; RNFR and RNTO; DELE.
    std::unique_ptr<LinkTask> beginMakeDir(const std::string& path) override;
    std::unique_ptr<LinkTask> beginExists(const std::string& name, bool listedBefore) override;
    std::unique_ptr<LinkTask> beginUpload(const std::string& localPath, const std::string& remotePath, bool binary,
                                          bool ownName) override;
    std::unique_ptr<LinkTask> beginSize(const std::string& name) override;
    std::unique_ptr<LinkTask> beginFileTime(const std::string& name) override; // MDTM
    std::unique_ptr<LinkTask> beginListing(const std::string& folder) override; // LIST -a
    bool offersFolderEntries() override; // FEAT names MLST (or MLSD) listing size and modify unasked
    std::unique_ptr<LinkTask> beginFolderEntries(const std::string& folder) override; // MLSD
    FolderEntries folderEntriesIn(const std::string& listing) const override;
    std::unique_ptr<LinkTask> beginRename(const std::string& from, const std::string& to) override;
    std::unique_ptr<LinkTask> beginRemove(const std::string& name) override;
    std::unique_ptr<LinkTask> beginRemoveDir(const std::string& path) override;
    std::unique_ptr<LinkTask> beginSetMode(const std::string& name, int mode) override;
    std::unique_ptr<RenameBatch> beginRenameBatch() override;
    bool batchesRenames() const override { return m_channel != nullptr && m_handshake == Handshake::Login; }
    std::string hashAlgorithm() override; // from FEAT: HASH, else XSHA256, XSHA1, XMD5
    std::unique_ptr<LinkTask> beginServerHash(const std::string& name) override;

private:
    // How far a connection goes and what it trusts: a real login, or a handshake that a pin
    // no key can match ends before the user name, to see the certificate unchecked or to learn
    // whether it passes the CA and host name check.
    enum class Handshake { Login, ShowCertificate, CheckCertificate };

    Impl(ConnectSettings settings, const TransferLimits& limits, Handshake handshake);
    void prepare(const std::string& url) override;
    void setTlsOptions(CURL* e) const;
    // Runs a handshake-only connection: CURLE_OK once the server has shown a certificate.
    CURLcode shakeHands();
    // raises TransferError
    static PeerIdentity showCertificate(const ConnectSettings& settings, const TransferLimits& limits);
    [[noreturn]] void refuseCertificate(const std::string& reason) const;
    TransferError describeLoginFailure(CURLcode result) const;
    // Whether the server answered every AUTH as a command it does not know (500, 502), or as one
    // before the login (530) while its FEAT names no AUTH: the refusals after which
    // explicit-if-available logs in without TLS.
    bool authUnknown() const;
    bool loginInClear() const;
    // Whether the last login's control connection went over to TLS (implicit, or an AUTH taken).
    bool tlsAccepted() const;
    std::string absolute(const std::string& name) const;
    std::string urlOf(const std::string& absolutePath) const;
    // The server's last answer when it refused, else libcurl's own text; never the password.
    TransferError describe(CURLcode result) const override;
    // The server dropped the connection in the cache, or is closing it (421).
    bool connectionLost(CURLcode result) const override;
    // A folder's listing by the command (LIST -a, MLSD) on its absolute path: the task's text.
    // fallback: a second command for a server that refuses the first one (a 5xx reply).
    std::unique_ptr<LinkTask> beginFolderListing(const std::string& verb, const std::string& folder,
                                                 const std::string& fallback = {});
    // The ways the existence query asks (beginExists), one attempt each: what the attempt of
    // query.current sends, and what its answer tells (none: nothing, the next way is asked).
    struct ExistsQuery;
    void startExistsWay(ExistsQuery& query);
    std::optional<EntryPresence> toldByExistsWay(const ExistsQuery& query, CURLcode result) const;
    // The commands one after another on the control connection; judge sees their replies.
    std::unique_ptr<LinkTask> beginCommands(std::vector<std::string> commands,
                                            std::function<LinkFailure(LinkTask&)> judge);
    // One command on a path made absolute, which succeeds when its reply begins with expected.
    std::unique_ptr<LinkTask> beginCommand(const char* verb, const std::string& path, const char* expected);
    // The code of a command that beginCommands sent: 0 when its reply began with expected
    // (a digit or two), else the reply's code.
    LinkFailure replyCode(const std::string& command, const char* expected) const;
    void requireOpen() const;
    // FEAT, asked once: the machine listing with sizes and times, and MLST at all.
    void askFeatures();
    bool offersMlst();

    ConnectSettings m_settings;
    Handshake m_handshake;
    std::shared_ptr<FtpReplies> m_replies;
    std::string m_rootUrl; // ftp://host:port/ or ftps://host:port/
    std::string m_current; // absolute, as the server's PWD reported it
    bool m_encrypted = false;
    CURLcode m_loginResult = CURLE_FAILED_INIT;
    std::optional<bool> m_offersMachineListing; // what FEAT said, once asked
    bool m_offersMlst = false;
    std::string m_hashAlgorithm; // what FEAT offers: "SHA-256", "SHA-1", "MD5"; empty: none
    std::string m_hashCommand;   // and how it is asked: "HASH" (with m_hashOption first), "XSHA256", ...
    std::string m_hashOption;    // "OPTS HASH SHA-256" where SHA-256 is offered but not the default
    // explicit-if-available, at a server that has no TLS (authUnknown): plain FTP.
    bool m_plainChosen = false;
    bool m_clearLoginTold = false; // beforeClearLogin has been called
};
