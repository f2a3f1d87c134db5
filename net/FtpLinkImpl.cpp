#include "net/FtpLinkImpl.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/SecretWipe.h"
#include "base/Translation.h"
#include "net/FtpCommands.h"
#include "net/FtpTrust.h"
#include "net/PeerTrustError.h"
#include "net/RemoteFileImpl.h"
#include "net/SecretMask.h"
#include "net/ServerUrl.h"
#include "net/UploadAttempts.h"

namespace {
// An idle control connection stays in use this long; libcurl's default of 118 s would quietly
// replace it by a new login at the home folder.
constexpr long kIdleReuseSeconds = 7L * 24 * 3600;

// The server's answer when it refused, else libcurl's own text.
TransferError describeFailure(CURLcode result, const FtpReplies& replies, const TransferChannel& channel,
                              const std::string& password)
{
    const FtpReplies::Exchange* reply = replies.lastReply();
    if (reply != nullptr && reply->code >= 400)
        return TransferError::reply(reply->code, withoutSecret(reply->text, password));
    const char* text = channel.errorText();
    return TransferError(result, withoutSecret(text[0] != '\0' ? text : curl_easy_strerror(result), password));
}

// Results after which the control connection may hold a reply that libcurl has not read, or has
// read as the answer to another command: a RETR refused over TLS in ASCII mode leaves libcurl
// 7.88 reading its 550 as the answer to PASV, and the next command gets the 227 ("Bad PASV/EPSV
// response: 200" and the like). Such a connection is never used again. (A time-out needs no
// such care: libcurl closes that connection itself.)
bool leavesRepliesOutOfStep(CURLcode result)
{
    switch (result) {
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_FTP_PRET_FAILED:
    case CURLE_SSL_CONNECT_ERROR: // a data connection's handshake: its command's reply is still to come
        return true;
    default:
        return false;
    }
}

} // namespace

std::unique_ptr<FtpLink> FtpLink::Impl::connect(const ConnectSettings& settings, const TransferLimits& limits,
                                                const WaitHook& waitHook)
{
    std::unique_ptr<FtpLink> link = unconnected(settings, limits, waitHook);
    link->beginLogin()->finish();
    link->finishLogin();
    return link;
}

std::unique_ptr<FtpLink> FtpLink::Impl::unconnected(const ConnectSettings& settings, const TransferLimits& limits,
                                                    const WaitHook& waitHook)
{
    auto impl = std::make_unique<Impl>(settings, limits);
    impl->m_channel->setWaitHook(waitHook);
    return std::make_unique<FtpLink>(std::move(impl));
}

FtpLink::Impl::Impl(ConnectSettings settings, const TransferLimits& limits)
    : Impl(std::move(settings), limits, Handshake::Login)
{
}

FtpLink::Impl::Impl(ConnectSettings settings, const TransferLimits& limits, Handshake handshake)
    : ChannelLink(limits)
    , m_settings(std::move(settings))
    , m_handshake(handshake)
    , m_replies(std::make_shared<FtpReplies>())
{
    const bool implicit = m_settings.encryption == ConnectSettings::Encryption::Implicit;
    m_rootUrl = serverRootUrl(implicit ? "ftps" : "ftp", m_settings.server, m_settings.port,
                              standardPort(m_settings.protocol, m_settings.encryption),
                              userInUrl(m_settings));
    if (m_handshake == Handshake::Login && m_settings.encryption != ConnectSettings::Encryption::None
        && !m_settings.passive && !activeModeWorksOverTls())
        throw TransferError(CURLE_UNSUPPORTED_PROTOCOL,
                            filled(translated("net", "Active mode does not work over TLS with libcurl %1: turn passive mode on "
                                                     "for this site"),
                                   {curl_version_info(CURLVERSION_NOW)->version}));
    if (!m_settings.tlsPin.empty() && !isPublicKeyPin(m_settings.tlsPin))
        throw TransferError(CURLE_BAD_FUNCTION_ARGUMENT,
                            filled(translated("net", "The site's TlsPin %1 is not a public key pin (sha256//BASE64)"),
                                   {m_settings.tlsPin}));
    // Without this, each data connection waited a whole poll interval before libcurl opened it.
    m_channel->setWaitShortcut([replies = m_replies] { return replies->takePassiveReply(); });
    m_channel->setRenewAfter(&leavesRepliesOutOfStep);
}

FtpLink::Impl::~Impl()
{
    close();
    joinClosing(); // before the replies and settings the worker's connection may still use go
}

void FtpLink::Impl::requireOpen() const
{
    if (!m_channel)
        throw TransferError(CURLE_BAD_FUNCTION_ARGUMENT, "The FTP connection is closed");
}

void FtpLink::Impl::prepare(const std::string& url)
{
    requireOpen();
    m_channel->prepare();
    m_replies->clear();
    CURL* e = m_channel->easy();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    const bool implicit = m_settings.encryption == ConnectSettings::Encryption::Implicit;
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, implicit ? "ftps" : "ftp");
    setLogin(e, m_settings);
    curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(e, CURLOPT_FTPPORT, m_settings.passive ? nullptr : "-");
    setTlsOptions(e);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleReuseSeconds);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // The trace only feeds the reply log below; libcurl prints nothing of it.
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &FtpReplies::onTrace);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, m_replies.get());
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
}

std::string FtpLink::Impl::absolute(const std::string& name) const
{
    if (!name.empty() && name.front() == '/')
        return name;
    if (!m_current.empty() && m_current.back() == '/')
        return m_current + name;
    return m_current + "/" + name;
}

std::string FtpLink::Impl::urlOf(const std::string& absolutePath) const
{
    // "%2F" makes the path absolute on the server.
    return m_rootUrl + "%2F" + escapedPath(absolutePath);
}

TransferError FtpLink::Impl::describe(CURLcode result) const
{
    return describeFailure(result, *m_replies, *m_channel, m_settings.password);
}

std::string FtpLink::Impl::lastErrorText() const
{
    // The server's refusal that the last failure was, when it was one: later commands of the same
    // step (a PWD after a refused CWD) may have been answered since.
    if (!m_replies || m_lastFailure.source != LinkFailure::Source::FtpReply)
        return {};
    const auto& exchanges = m_replies->exchanges();
    for (auto it = exchanges.rbegin(); it != exchanges.rend(); ++it) {
        if (it->code == m_lastFailure.code)
            return withoutSecret(it->text, m_settings.password);
    }
    return {};
}

std::optional<bool> FtpLink::Impl::binaryMode() const
{
    const char type = m_channel ? m_replies->lastType() : '\0';
    if (type == 'I' || type == 'A')
        return type == 'I';
    return std::nullopt;
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginLogin()
{
    if (!m_channel)
        return refuse(LinkFailure::curl(CURLE_BAD_FUNCTION_ARGUMENT));
    LinkTask::Steps steps;
    steps.start = [this](int attempt) {
        prepare(m_rootUrl);
        CURL* e = m_channel->easy();
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        if (attempt > 0)
            curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        // Said once the server has greeted, before the user name goes out, whether the login
        // then succeeds or not.
        if (loginInClear() && !m_clearLoginTold && m_handshake == Handshake::Login && m_settings.beforeClearLogin)
            // The trace calls this on the channel's worker; the notice belongs to the owner.
            m_replies->onGreeting([this, channel = m_channel.get()] {
                channel->postToOwner([this] {
                    m_clearLoginTold = true;
                    if (m_settings.beforeClearLogin)
                        m_settings.beforeClearLogin();
                });
            });
    };
    // A server that does not know AUTH has no TLS: explicit-if-available logs in once more,
    // without it, on a fresh connection.
    steps.goAgain = [this](CURLcode result) {
        if (result != CURLE_USE_SSL_FAILED || m_settings.encryption != ConnectSettings::Encryption::ExplicitIfAvailable
            || m_handshake != Handshake::Login || !m_settings.tlsPin.empty() || m_encrypted || m_settings.tlsSpoken
            || !authUnknown())
            return false;
        m_plainChosen = true;
        return true;
    };
    steps.judge = [this](CURLcode result, LinkTask&) -> LinkFailure {
        m_loginResult = result;
        return result == CURLE_OK ? LinkFailure() : LinkFailure::curl(result);
    };
    m_loginResult = CURLE_FAILED_INIT;
    return LinkTask::begin(m_channel, std::move(steps), [this](const LinkFailure& failure) { failed(failure); });
}

void FtpLink::Impl::finishLogin()
{
    requireOpen();
    // The hook belongs to the caller's login alone.
    m_replies->onGreeting(nullptr);
    m_settings.beforeClearLogin = nullptr;
    const CURLcode result = m_loginResult;
    if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
        refuseCertificate(m_channel->errorText());
    if (result != CURLE_OK)
        throw describeLoginFailure(result);
    m_encrypted = tlsAccepted();
    char* entry = nullptr;
    if (curl_easy_getinfo(m_channel->easy(), CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry != nullptr
        && entry[0] == '/')
        m_current = entry;
    else
        m_current.assign(1, '/'); // not = "/": g++ 12 at -O2 warns falsely (-Wrestrict) on that
}

bool FtpLink::Impl::connectionLost(CURLcode result) const
{
    const FtpReplies::Exchange* reply = m_replies->lastReply();
    if (reply != nullptr && reply->code == 421)
        return true; // the server is closing the connection, idle for too long
    if (leavesRepliesOutOfStep(result) && result != CURLE_FTP_ACCEPT_TIMEOUT)
        return true; // the channel has closed it: the operation goes again on a new one
    return result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR || result == CURLE_GOT_NOTHING;
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginCommands(std::vector<std::string> commands,
                                                       std::function<LinkFailure(LinkTask&)> judge)
{
    for (const auto& command : commands) {
        if (unsafeForCommand(command)) {
            return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
        }
    }
    return beginTransfer(
        m_rootUrl,
        [this, commands](CURL* e) {
            CurlList& list = m_channel->commands();
            for (const auto& command : commands)
                appendTo(list, "*" + command); // "*": a refusal is ours to judge and keeps the connection
            curl_easy_setopt(e, CURLOPT_QUOTE, list.get());
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        },
        [this, judge = std::move(judge)](CURLcode result, LinkTask& task) -> LinkFailure {
            if (result != CURLE_OK)
                return LinkFailure::of(describe(result));
            return judge(task);
        });
}

LinkFailure FtpLink::Impl::replyCode(const std::string& command, const char* expected) const
{
    const FtpReplies::Exchange* reply = m_replies->find(command);
    if (reply == nullptr || reply->code == 0)
        return LinkFailure::curl(CURLE_QUOTE_ERROR);
    if (std::to_string(reply->code).rfind(expected, 0) == 0)
        return {};
    return LinkFailure::ftpReply(reply->code, withoutSecret(reply->text, m_settings.password));
}

bool FtpLink::Impl::setRemoteDir(const std::string& path)
{
    if (!m_channel || path.empty() || unsafeForCommand(path))
        return failed(LinkFailure::curl(CURLE_URL_MALFORMAT));
    std::vector<std::string> commands;
    if (path.front() != '/')
        commands.push_back("CWD " + m_current);
    commands.push_back("CWD " + path);
    commands.push_back("PWD");
    const bool entered = !beginCommands(commands, [this, commands](LinkTask&) -> LinkFailure {
                              for (const auto& command : commands) {
                                  if (command != "PWD") {
                                      if (LinkFailure failure = replyCode(command, "2"); failure.failed())
                                          return failure;
                                      continue;
                                  }
                                  const FtpReplies::Exchange* reply = m_replies->find(command);
                                  std::string folder;
                                  if (reply == nullptr || !FtpReplies::parsePwd(reply->text, folder))
                                      return reply != nullptr && reply->code != 0 ? LinkFailure::ftpReply(reply->code)
                                                                                  : LinkFailure::curl(CURLE_QUOTE_ERROR);
                                  m_current = folder;
                              }
                              return {};
                          })->finish().failed();
    return entered;
}

bool FtpLink::Impl::getRemoteDir(std::string& text) const
{
    if (!m_channel || m_current.empty()) {
        text.clear();
        return false;
    }
    text = m_current;
    return true;
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginCommand(const char* verb, const std::string& path, const char* expected)
{
    if (!m_channel || path.empty())
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    const std::string command = verb + (" " + absolute(path));
    return beginCommands({command}, [this, command, expected](LinkTask&) { return replyCode(command, expected); });
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginMakeDir(const std::string& path)
{
    return beginCommand("MKD", path, "257");
}

std::unique_ptr<RemoteFile> FtpLink::Impl::openRemoteFile(const std::string& name, Access access)
{
    requireOpen();
    if (name.empty() || unsafeForCommand(name))
        throw TransferError(CURLE_URL_MALFORMAT, "Invalid remote file name");
    const std::string url = urlOf(absolute(name));
    for (int attempt = 0;; ++attempt) {
        prepare(url);
        if (attempt > 0)
            curl_easy_setopt(m_channel->easy(), CURLOPT_FRESH_CONNECT, 1L);
        // Reads go in binary mode: libcurl then asks SIZE first and learns of a missing file
        // before any RETR (a RETR refused over TLS in ASCII mode puts libcurl 7.88 out of step
        // with the server), and ReadLine drops the CRs of the server's line ends itself.
        curl_easy_setopt(m_channel->easy(), CURLOPT_TRANSFERTEXT, access == Access::Read ? 0L : 1L);
        if (access == Access::Read)
            boundSiteRead(m_channel->easy(), m_channel->limits());
        // The file may outlive the link: its wording keeps what it needs.
        const TransferChannel* channel = m_channel.get();
        auto file = RemoteFile::Impl::ofLink(
            m_channel, access,
            [channel, replies = m_replies, password = m_settings.password, path = absolute(name),
             server = m_settings.server, read = access == Access::Read](CURLcode result) {
                if (const std::string bound = read ? readBeyondBounds(result, channel->errorText(), path, server,
                                                                         channel->limits())
                                                   : std::string();
                    !bound.empty())
                    return TransferError(result, bound);
                return describeFailure(result, *replies, *channel, password);
            });
        try {
            file->open();
        } catch (const TransferError& e) {
            file->close();
            if (attempt == 0 && connectionLost(m_channel->result()))
                continue;
            m_lastError = e.code();
            throw;
        }
        return std::make_unique<RemoteFile>(std::move(file));
    }
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginUpload(const std::string& localPath, const std::string& remotePath,
                                                    bool binary, bool ownName)
{
    if (!m_channel || remotePath.empty() || unsafeForCommand(remotePath))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    auto source = std::make_shared<UploadAttempts>(localPath, !binary);
    if (!source->isOpen())
        return refuse(LinkFailure::system(source->errorNumber()));
    return beginTransfer(
        urlOf(absolute(remotePath)),
        [this, source, binary, ownName](CURL* e) {
            source->configure(e);
            curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, binary ? 0L : 1L);
            if (ownName)
                m_channel->setAbandonable();
        },
        [this, source](CURLcode result, LinkTask& task) -> LinkFailure {
            if (result == CURLE_OK)
                return {};
            if (source->errorNumber() != 0)
                return LinkFailure::system(source->errorNumber());
            const TransferError failure = describe(result);
            task.text = failure.text(); // the server's refusal ("553 Prohibited file name"), or libcurl's words
            return LinkFailure::of(failure);
        });
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginListing(const std::string& folder)
{
    // "-a": servers that hide dot files from a listing (vsftpd) show them then. One that takes
    // "-a" for a part of the path (pyftpdlib) refuses it, and lists its dot files without it.
    return beginFolderListing("LIST -a", folder, "LIST");
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginFolderEntries(const std::string& folder)
{
    return beginFolderListing("MLSD", folder);
}

FolderEntries FtpLink::Impl::folderEntriesIn(const std::string& listing) const
{
    return machineListingEntries(listing);
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginRename(const std::string& from, const std::string& to)
{
    if (!m_channel || from.empty() || to.empty())
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    const std::string rnfr = "RNFR " + absolute(from);
    const std::string rnto = "RNTO " + absolute(to);
    return beginCommands({rnfr, rnto}, [this, rnfr, rnto](LinkTask& task) -> LinkFailure {
        LinkFailure failure = replyCode(rnfr, "350");
        if (failure.failed())
            task.value = 1; // the file cannot be renamed at all
        else
            failure = replyCode(rnto, "25");
        if (failure.failed()) {
            const FtpReplies::Exchange* reply = m_replies->find(task.value == 1 ? rnfr : rnto);
            task.text = reply != nullptr ? withoutSecret(reply->text, m_settings.password) : std::string();
        }
        return failure;
    });
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginRemove(const std::string& name)
{
    return beginCommand("DELE", name, "25");
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginRemoveDir(const std::string& path)
{
    return beginCommand("RMD", path, "25");
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginSetMode(const std::string& name, int mode)
{
    return beginCommand(("SITE CHMOD " + octalMode(mode)).c_str(), name, "2");
}

void FtpLink::Impl::close() noexcept
{
    if (!m_channel)
        return;
    m_channel->releaseStream();
    m_channel->stop();
    curl_easy_setopt(m_channel->easy(), CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(m_channel->easy(), CURLOPT_DEBUGFUNCTION, nullptr);
    // The connection ends now, even while a file object of the link is still around.
    closeChannel();
    wipeSecret(m_settings.password); // no login follows
}
