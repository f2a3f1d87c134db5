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
#include "net/Fingerprint.h"
#include "net/PeerTrustError.h"
#include "net/RemoteFileImpl.h"
#include "net/SecretMask.h"
#include "net/ServerUrl.h"
#include "net/UploadAttempts.h"

namespace {
// An idle control connection stays in use this long; libcurl's default of 118 s would quietly
// replace it by a new login at the home folder.
constexpr long kIdleReuseSeconds = 7L * 24 * 3600;

// A name that would end or add a command on the control connection.
bool unsafeForCommand(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// The folder from a 257 reply: "<path>" with any " inside doubled.
bool parsePwd(const std::string& reply, std::string& path)
{
    const auto open = reply.find('"');
    if (reply.compare(0, 3, "257") != 0 || open == std::string::npos)
        return false;
    std::string result;
    for (std::size_t i = open + 1; i < reply.size(); ++i) {
        if (reply[i] == '"') {
            if (i + 1 < reply.size() && reply[i + 1] == '"') {
                result.push_back('"');
                ++i;
                continue;
            }
            path = result;
            return !path.empty();
        }
        result.push_back(reply[i]);
    }
    return false;
}

// The server's answer when it refused, else libcurl's own text.
TransferError describeFailure(CURLcode result, const FtpReplies& replies, const TransferChannel& channel,
                              const std::string& password)
{
    const FtpReplies::Exchange* reply = replies.lastReply();
    if (reply != nullptr && reply->code >= 400)
        return TransferError(reply->code, withoutSecret(reply->text, password));
    const char* text = channel.errorText();
    return TransferError(result, withoutSecret(text[0] != '\0' ? text : curl_easy_strerror(result), password));
}

// The settings of a handshake-only connection: nothing of the login to give away.
ConnectSettings withoutLogin(ConnectSettings settings)
{
    settings.user.clear();
    settings.password.clear();
    settings.netrcFile.clear();
    return settings;
}

// A pin that no public key can have: the handshake-only connections end at the pin check,
// after the certificate was seen and before anything of the login is sent.
constexpr const char* kUnmatchablePin = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// Only the one form the site list stores: libcurl would read any other text as a key file.
bool isPin(const std::string& text)
{
    constexpr std::string_view prefix = "sha256//";
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < text.size(); ++i) {
        const char c = text[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
              || c == '='))
            return false;
    }
    return true;
}

// The server's certificate from libcurl's record of the chain; its first entry is the server's own.
PeerIdentity certificateOf(CURL* easy, const std::string& server)
{
    PeerIdentity identity;
    identity.kind = PeerIdentity::Kind::Certificate;
    identity.server = server;
    curl_certinfo* chain = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CERTINFO, &chain) != CURLE_OK || chain == nullptr || chain->num_of_certs < 1)
        return identity;
    const std::pair<const char*, std::string*> fields[] = {
        {"Subject:", &identity.subject},
        {"Issuer:", &identity.issuer},
        {"Start date:", &identity.validFrom},
        {"Expire date:", &identity.validUntil},
    };
    for (curl_slist* item = chain->certinfo[0]; item != nullptr; item = item->next) {
        const std::string line = item->data;
        for (const auto& [label, field] : fields) {
            if (line.rfind(label, 0) == 0)
                *field = line.substr(std::string_view(label).size());
        }
        if (line.rfind("Cert:", 0) == 0)
            identity.fingerprint = publicKeyPin(line.substr(5));
    }
    return identity;
}

std::size_t discardBytes(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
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

std::unique_ptr<FtpLink> FtpLink::Impl::connect(const ConnectSettings& settings, const WaitHook& waitHook)
{
    std::unique_ptr<FtpLink> link = unconnected(settings, waitHook);
    link->beginLogin()->finish();
    link->finishLogin();
    return link;
}

std::unique_ptr<FtpLink> FtpLink::Impl::unconnected(const ConnectSettings& settings, const WaitHook& waitHook)
{
    auto impl = std::make_unique<Impl>(settings);
    impl->m_channel->setWaitHook(waitHook);
    return std::make_unique<FtpLink>(std::move(impl));
}

PeerIdentity FtpLink::Impl::identify(const ConnectSettings& settings)
{
    if (settings.encryption == ConnectSettings::Encryption::None)
        throw TransferError(CURLE_USE_SSL_FAILED,
                            filled(translated("net", "The site reaches %1 over plain FTP (Encryption none): there is no "
                                                     "certificate"),
                                   {settings.server}));
    const PeerIdentity identity = showCertificate(settings);
    if (!settings.tlsPin.empty()) {
        if (identity.fingerprint != settings.tlsPin)
            throw PeerTrustError(PeerTrustError::Problem::Changed, identity, settings.tlsPin);
        return identity;
    }
    Impl check(withoutLogin(settings), Handshake::CheckCertificate);
    const CURLcode result = check.shakeHands();
    if (result == CURLE_PEER_FAILED_VERIFICATION)
        throw PeerTrustError(PeerTrustError::Problem::Unverified, identity, {}, check.m_channel->errorText());
    if (result != CURLE_OK)
        throw check.describeLoginFailure(result);
    return identity;
}

PeerIdentity FtpLink::Impl::showCertificate(const ConnectSettings& settings)
{
    Impl show(withoutLogin(settings), Handshake::ShowCertificate);
    const CURLcode result = show.shakeHands();
    if (result != CURLE_OK)
        throw show.describeLoginFailure(result);
    PeerIdentity identity = certificateOf(show.m_channel->easy(), settings.server);
    if (identity.fingerprint.empty())
        throw TransferError(CURLE_SSL_CERTPROBLEM, settings.server + " showed no certificate that could be read");
    return identity;
}

CURLcode FtpLink::Impl::shakeHands()
{
    prepare(m_rootUrl);
    curl_easy_setopt(m_channel->easy(), CURLOPT_NOBODY, 1L);
    const CURLcode result = m_channel->run();
    // The unmatchable pin stops every handshake that got as far as the certificate.
    if (result == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
        return CURLE_OK;
    return result == CURLE_OK ? CURLE_USE_SSL_FAILED : result;
}

FtpLink::Impl::Impl(ConnectSettings settings)
    : Impl(std::move(settings), Handshake::Login)
{
}

FtpLink::Impl::Impl(ConnectSettings settings, Handshake handshake)
    : m_settings(std::move(settings))
    , m_handshake(handshake)
    , m_channel(std::make_shared<TransferChannel>())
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
    if (!m_settings.tlsPin.empty() && !isPin(m_settings.tlsPin))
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

void FtpLink::Impl::setTlsOptions(CURL* e) const
{
    using Encryption = ConnectSettings::Encryption;
    if (m_settings.encryption == Encryption::None)
        return;
    // TLS is required, as for explicit; plain FTP only for a login of a site that trusts no pin
    // at a server that did not know AUTH at all. Any other refusal (a 504 from a server whose
    // FEAT offers AUTH TLS) or a failed handshake may be an attacker's doing: no login then.
    if (loginInClear()) {
        curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
        return;
    }
    curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(e, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    // TLS 1.2 exactly: with TLS 1.3 libcurl 7.88 resumes the control connection's session for one
    // data connection only, so a server that requires resumption (vsftpd's default) refuses
    // the second upload with "522 SSL connection failed: session reuse required".
    curl_easy_setopt(e, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    const char* pin = m_handshake == Handshake::Login ? m_settings.tlsPin.c_str() : kUnmatchablePin;
    if (pin[0] != '\0')
        curl_easy_setopt(e, CURLOPT_PINNEDPUBLICKEY, pin);
    // A pinned key is the whole of the trust: the CA and the host name no longer matter.
    const bool verify = m_handshake == Handshake::CheckCertificate
        || (m_handshake == Handshake::Login && m_settings.tlsPin.empty());
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    if (m_handshake == Handshake::ShowCertificate)
        curl_easy_setopt(e, CURLOPT_CERTINFO, 1L);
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
    if (!m_replies || m_lastError < 400)
        return {};
    const auto& exchanges = m_replies->exchanges();
    for (auto it = exchanges.rbegin(); it != exchanges.rend(); ++it) {
        if (it->code == m_lastError)
            return withoutSecret(it->text, m_settings.password);
    }
    return {};
}

bool FtpLink::Impl::failed(long code)
{
    m_lastError = code != 0 ? code : -1;
    return false;
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginLogin()
{
    if (!m_channel)
        return refuse(CURLE_BAD_FUNCTION_ARGUMENT);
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
            m_replies->onGreeting([this] {
                m_clearLoginTold = true;
                m_settings.beforeClearLogin();
            });
    };
    // A server that does not know AUTH has no TLS: explicit-if-available logs in once more,
    // without it, on a fresh connection.
    steps.goAgain = [this](CURLcode result) {
        if (result != CURLE_USE_SSL_FAILED || m_settings.encryption != ConnectSettings::Encryption::ExplicitIfAvailable
            || m_handshake != Handshake::Login || !m_settings.tlsPin.empty() || m_encrypted || !authUnknown())
            return false;
        m_plainChosen = true;
        return true;
    };
    steps.judge = [this](CURLcode result, LinkTask&) -> long {
        m_loginResult = result;
        return result;
    };
    m_loginResult = CURLE_FAILED_INIT;
    return LinkTask::begin(m_channel, std::move(steps), [this](long code) { failed(code); });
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
    using Encryption = ConnectSettings::Encryption;
    m_encrypted = m_settings.encryption == Encryption::Implicit;
    for (const FtpReplies::Exchange& exchange : m_replies->exchanges()) {
        // libcurl goes on in TLS after either of these answers to AUTH, and only then.
        if (exchange.command.rfind("AUTH ", 0) == 0 && (exchange.code == 234 || exchange.code == 334))
            m_encrypted = true;
    }
    char* entry = nullptr;
    if (curl_easy_getinfo(m_channel->easy(), CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry != nullptr
        && entry[0] == '/')
        m_current = entry;
    else
        m_current.assign(1, '/'); // not = "/": g++ 12 at -O2 warns falsely (-Wrestrict) on that
}

void FtpLink::Impl::refuseCertificate(const std::string& reason) const
{
    // A second handshake, with nothing checked, shows what the server presented.
    const PeerIdentity identity = showCertificate(m_settings);
    if (m_settings.tlsPin.empty())
        throw PeerTrustError(PeerTrustError::Problem::Unverified, identity, {}, reason);
    throw PeerTrustError(PeerTrustError::Problem::Changed, identity, m_settings.tlsPin);
}

bool FtpLink::Impl::authUnknown() const
{
    bool asked = false;
    for (const FtpReplies::Exchange& exchange : m_replies->exchanges()) {
        if (exchange.command.rfind("AUTH ", 0) != 0)
            continue;
        if (exchange.code != 500 && exchange.code != 502)
            return false;
        asked = true;
    }
    return asked;
}

bool FtpLink::Impl::loginInClear() const
{
    using Encryption = ConnectSettings::Encryption;
    return m_settings.encryption == Encryption::None
        || (m_settings.encryption == Encryption::ExplicitIfAvailable && m_plainChosen && m_handshake == Handshake::Login
            && m_settings.tlsPin.empty() && !m_encrypted);
}

TransferError FtpLink::Impl::describeLoginFailure(CURLcode result) const
{
    using Encryption = ConnectSettings::Encryption;
    const auto& exchanges = m_replies->exchanges();
    if (result == CURLE_USE_SSL_FAILED) {
        std::string answer;
        for (const FtpReplies::Exchange& exchange : exchanges) {
            if (exchange.command.rfind("AUTH ", 0) == 0 && exchange.code != 0) {
                answer = " (" + exchange.command + ": " + withoutSecret(exchange.text, m_settings.password) + ")";
                break;
            }
        }
        const std::string change = m_handshake != Handshake::Login ? translated("net", "There is no certificate to trust")
            : m_settings.encryption == Encryption::Explicit
            ? translated("net", "The site's Encryption setting is explicit: set it to explicit-if-available or none to "
                                "log in without encryption")
            : m_settings.encryption == Encryption::ExplicitIfAvailable && m_settings.tlsPin.empty()
            ? translated("net", "The site's Encryption setting is explicit-if-available, which logs in without "
                                "encryption only at a server that does not know AUTH: set it to none to log in "
                                "without encryption")
            : translated("net", "The site trusts a pinned certificate of this server (TlsPin): remove the pin, or set "
                                "Encryption to none, to log in without encryption");
        return TransferError(result, filled(translated("net", "%1 does not offer FTP over TLS%2. %3"),
                                            {m_settings.server, answer, change}));
    }
    TransferError failure = describe(result);
    std::string hint;
    if (m_settings.encryption == Encryption::Implicit && result == CURLE_SSL_CONNECT_ERROR)
        hint = " (the site's Encryption is implicit: the server must speak TLS from the first byte, usually on port "
               "990)";
    if (m_settings.encryption == Encryption::ExplicitIfAvailable && result == CURLE_SSL_CONNECT_ERROR)
        hint = " (the site's Encryption is explicit-if-available: a TLS handshake that fails is never passed by "
               "logging in without encryption; set Encryption to none for that)";
    const bool greeted = !exchanges.empty() && exchanges.front().code != 0;
    if (m_settings.encryption != Encryption::Implicit && result == CURLE_OPERATION_TIMEDOUT && !greeted)
        hint = " (the server sent no greeting: one that speaks TLS from the first byte needs the Encryption setting "
               "implicit)";
    return hint.empty() ? failure : TransferError(failure.code(), failure.text() + hint);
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

std::unique_ptr<LinkTask> FtpLink::Impl::beginTransfer(const std::string& url, std::function<void(CURL*)> configure,
                                                      std::function<long(CURLcode, LinkTask&)> judge)
{
    if (!m_channel)
        return refuse(CURLE_BAD_FUNCTION_ARGUMENT);
    // A server may drop an idle control connection just as libcurl takes it up again; the
    // operation then runs once more on a fresh login. Time-outs are never repeated.
    LinkTask::Steps steps;
    steps.start = LinkTask::eachAttempt(*m_channel, [this, url] { prepare(url); }, std::move(configure));
    steps.goAgain = [this](CURLcode result) { return result != CURLE_OK && connectionLost(result); };
    steps.judge = std::move(judge);
    return LinkTask::begin(m_channel, std::move(steps), [this](long code) { failed(code); });
}

std::unique_ptr<LinkTask> FtpLink::Impl::refuse(long code)
{
    failed(code);
    return LinkTask::refused(m_lastError);
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginCommands(std::vector<std::string> commands,
                                                       std::function<long(LinkTask&)> judge)
{
    for (const auto& command : commands) {
        if (unsafeForCommand(command)) {
            return refuse(CURLE_URL_MALFORMAT);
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
        [this, judge = std::move(judge)](CURLcode result, LinkTask& task) -> long {
            if (result != CURLE_OK)
                return describe(result).code();
            return judge(task);
        });
}

long FtpLink::Impl::replyCode(const std::string& command, const char* expected) const
{
    const FtpReplies::Exchange* reply = m_replies->find(command);
    if (reply == nullptr || reply->code == 0)
        return CURLE_QUOTE_ERROR;
    if (std::to_string(reply->code).rfind(expected, 0) == 0)
        return 0;
    return reply->code;
}

bool FtpLink::Impl::setRemoteDir(const std::string& path)
{
    if (!m_channel || path.empty() || unsafeForCommand(path))
        return failed(CURLE_URL_MALFORMAT);
    std::vector<std::string> commands;
    if (path.front() != '/')
        commands.push_back("CWD " + m_current);
    commands.push_back("CWD " + path);
    commands.push_back("PWD");
    const long code = beginCommands(commands, [this, commands](LinkTask&) -> long {
                          for (const auto& command : commands) {
                              if (command != "PWD") {
                                  if (const long code = replyCode(command, "2"); code != 0)
                                      return code;
                                  continue;
                              }
                              const FtpReplies::Exchange* reply = m_replies->find(command);
                              std::string folder;
                              if (reply == nullptr || !parsePwd(reply->text, folder))
                                  return reply != nullptr && reply->code != 0 ? reply->code : CURLE_QUOTE_ERROR;
                              m_current = folder;
                          }
                          return 0;
                      })->finish();
    return code == 0;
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
        return refuse(CURLE_URL_MALFORMAT);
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
            boundSiteRead(m_channel->easy());
        // The file may outlive the link: its wording keeps what it needs.
        const TransferChannel* channel = m_channel.get();
        auto file = RemoteFile::Impl::ofLink(
            m_channel, access,
            [channel, replies = m_replies, password = m_settings.password, path = absolute(name),
             server = m_settings.server, read = access == Access::Read](CURLcode result) {
                if (const std::string bound = read ? readBeyondBounds(result, channel->errorText(), path, server)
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
        return refuse(CURLE_URL_MALFORMAT);
    auto source = std::make_shared<UploadAttempts>(localPath, !binary);
    if (!source->isOpen())
        return refuse(source->errorNumber());
    return beginTransfer(
        urlOf(absolute(remotePath)),
        [this, source, binary, ownName](CURL* e) {
            source->configure(e);
            curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, binary ? 0L : 1L);
            if (ownName)
                m_channel->setAbandonable();
        },
        [this, source](CURLcode result, LinkTask& task) -> long {
            if (result == CURLE_OK)
                return 0;
            if (source->errorNumber() != 0)
                return source->errorNumber();
            const TransferError failure = describe(result);
            task.text = failure.text(); // the server's refusal ("553 Prohibited file name"), or libcurl's words
            return failure.code();
        });
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginExists(const std::string& name)
{
    if (!m_channel || name.empty() || unsafeForCommand(name))
        return refuse(CURLE_URL_MALFORMAT);
    // Asked the ways whose answer can be trusted first. Pure-FTPd answers NLST of a single file
    // "550 Can't check for file existence" whether it exists or not, so a 550 to NLST tells
    // nothing; a 550 to MLST or SIZE means no such file. SIZE goes in binary mode through
    // libcurl, which keeps track of the type: some servers refuse SIZE in ASCII mode with a 550.
    enum class Way { Mlst, Size, Nlst };
    std::vector<Way> ways;
    if (offersMlst())
        ways.push_back(Way::Mlst);
    ways.push_back(Way::Size);
    ways.push_back(Way::Nlst);
    const std::string path = absolute(name);
    auto entryBytes = std::make_shared<std::size_t>(0);
    auto current = std::make_shared<int>(0);
    // 1: it exists, 0: it does not, -1: this way told nothing.
    const auto told = [this, ways, path, entryBytes, current](CURLcode result) -> int {
        const Way way = ways[static_cast<std::size_t>(*current)];
        const std::string verb = way == Way::Mlst ? "MLST " : way == Way::Size ? "SIZE " : "NLST ";
        const FtpReplies::Exchange* reply = m_replies->find(verb + path);
        const int code = reply != nullptr ? reply->code : 0;
        switch (way) {
        case Way::Mlst:
            return result != CURLE_OK ? -1 : code == 250 ? 1 : code == 550 ? 0 : -1;
        case Way::Size:
            if (code == 550)
                return 0;
            return result == CURLE_OK && code == 213 ? 1 : -1;
        case Way::Nlst:
            if (result != CURLE_OK)
                return -1;
            return *entryBytes > 0 ? 1 : 0;
        }
        return -1;
    };
    LinkTask::Steps steps;
    steps.mostAttempts = static_cast<int>(ways.size());
    steps.start = [this, ways, path, entryBytes, current](int attempt) {
        *current = attempt;
        const Way way = ways[static_cast<std::size_t>(attempt)];
        prepare(way == Way::Size ? urlOf(path) : m_rootUrl);
        CURL* e = m_channel->easy();
        if (way == Way::Mlst) {
            appendTo(m_channel->commands(), "*MLST " + path); // "*": a 550 is ours to judge
            curl_easy_setopt(e, CURLOPT_QUOTE, m_channel->commands().get());
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (way == Way::Size) {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discardBytes);
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &discardBytes);
        } else {
            *entryBytes = 0;
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, ("NLST " + path).c_str());
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION,
                             +[](char* data, std::size_t size, std::size_t count, void* counter) -> std::size_t {
                                 for (std::size_t i = 0; i < size * count; ++i) {
                                     if (data[i] != '\r' && data[i] != '\n')
                                         ++*static_cast<std::size_t*>(counter);
                                 }
                                 return size * count;
                             });
            curl_easy_setopt(e, CURLOPT_WRITEDATA, entryBytes.get());
        }
    };
    steps.goAgain = [told](CURLcode result) { return told(result) < 0; };
    steps.judge = [this, told](CURLcode result, LinkTask& task) -> long {
        const int answer = told(result);
        if (answer >= 0) {
            task.value = answer;
            return 0;
        }
        // No way told: the caller knows nothing of the file.
        const FtpReplies::Exchange* reply = m_replies->lastReply();
        task.text = reply != nullptr ? withoutSecret(reply->text, m_settings.password) : std::string();
        return result != CURLE_OK ? describe(result).code() : reply != nullptr && reply->code >= 400 ? reply->code
                                                                                                   : CURLE_QUOTE_ERROR;
    };
    return LinkTask::begin(m_channel, std::move(steps), [this](long code) { failed(code); });
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginSize(const std::string& name)
{
    if (!m_channel || name.empty() || unsafeForCommand(name))
        return refuse(CURLE_URL_MALFORMAT);
    const std::string path = absolute(name);
    const std::string command = "SIZE " + path;
    // First one round trip in whatever type the connection is in. A server that refuses SIZE in
    // ASCII mode is asked once more by libcurl itself, which switches to binary and keeps track
    // of it: a TYPE of our own would leave libcurl believing in the wrong one.
    LinkTask::Steps steps;
    steps.start = [this, path, command](int attempt) {
        prepare(attempt == 0 ? m_rootUrl : urlOf(path));
        CURL* e = m_channel->easy();
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        if (attempt == 0) {
            appendTo(m_channel->commands(), "*" + command);
            curl_easy_setopt(e, CURLOPT_QUOTE, m_channel->commands().get());
        } else {
            // libcurl words the size as the header lines of an HTTP-like answer: none of them is wanted.
            curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discardBytes);
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &discardBytes);
        }
    };
    steps.goAgain = [this, command](CURLcode result) {
        const FtpReplies::Exchange* reply = m_replies->find(command);
        return result == CURLE_OK && reply != nullptr && reply->code != 213;
    };
    steps.judge = [this, command](CURLcode result, LinkTask& task) -> long {
        long code = 0;
        if (result != CURLE_OK) {
            code = describe(result).code();
        } else if (task.attempt() == 0) {
            const FtpReplies::Exchange* reply = m_replies->find(command);
            if (reply == nullptr)
                code = CURLE_QUOTE_ERROR;
            else
                task.value = std::strtoll(reply->text.c_str() + std::min<std::size_t>(reply->text.size(), 3), nullptr, 10);
        } else {
            curl_off_t size = -1;
            if (curl_easy_getinfo(m_channel->easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK || size < 0)
                code = CURLE_FTP_COULDNT_RETR_FILE;
            task.value = size;
        }
        return code;
    };
    return LinkTask::begin(m_channel, std::move(steps), [this](long code) { failed(code); });
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginFileTime(const std::string& name)
{
    if (!m_channel || name.empty() || unsafeForCommand(name))
        return refuse(CURLE_URL_MALFORMAT);
    return beginTransfer(
        urlOf(absolute(name)),
        [](CURL* e) {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(e, CURLOPT_FILETIME, 1L);
            // libcurl words what it learns as the header lines of an HTTP-like answer.
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discardBytes);
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &discardBytes);
        },
        [this](CURLcode result, LinkTask& task) -> long {
            if (result != CURLE_OK)
                return describe(result).code();
            curl_off_t seconds = -1;
            if (curl_easy_getinfo(m_channel->easy(), CURLINFO_FILETIME_T, &seconds) != CURLE_OK || seconds < 0)
                return CURLE_REMOTE_FILE_NOT_FOUND;
            task.value = seconds;
            task.text = machineTime(seconds);
            return 0;
        });
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginListing(const std::string& folder)
{
    // "-a": servers that hide dot files from a listing (vsftpd) show them then. One that takes
    // "-a" for a part of the path (pyftpdlib) refuses it, and lists its dot files without it.
    return beginFolderListing("LIST -a", folder, "LIST");
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginFolderListing(const std::string& verb, const std::string& folder,
                                                           const std::string& fallback)
{
    if (!m_channel || folder.empty() || unsafeForCommand(folder))
        return refuse(CURLE_URL_MALFORMAT);
    const std::string path = absolute(folder);
    auto body = std::make_shared<std::string>();
    // The command of each attempt: the first, then the same again on a fresh connection where the
    // server had dropped the cached one, or the fallback where the server refused the first.
    auto command = std::make_shared<std::string>(verb + " " + path);
    auto lost = std::make_shared<bool>(false);
    LinkTask::Steps steps;
    steps.start = [this, command, body, lost](int) {
        prepare(m_rootUrl);
        CURL* e = m_channel->easy();
        if (*lost)
            curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        body->clear();
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, command->c_str());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &appendListing);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, body.get());
        boundSiteRead(e);
    };
    steps.goAgain = [this, command, fallback, path, lost](CURLcode result) {
        if (result == CURLE_OK)
            return false;
        if (connectionLost(result)) {
            *lost = true;
            return true;
        }
        const FtpReplies::Exchange* reply = m_replies->find(*command);
        if (fallback.empty() || reply == nullptr || reply->code < 500 || reply->code > 599)
            return false;
        *command = fallback + " " + path;
        return true;
    };
    steps.judge = [this, body, path](CURLcode result, LinkTask& task) -> long {
        if (result != CURLE_OK) {
            long code = 0;
            task.text = listingBeyondBounds(result, m_channel->errorText(), path, m_settings.server, code);
            body->clear();
            body->shrink_to_fit();
            return task.text.empty() ? describe(result).code() : code;
        }
        task.text = std::move(*body);
        return 0;
    };
    return LinkTask::begin(m_channel, std::move(steps), [this](long code) { failed(code); });
}

bool FtpLink::Impl::offersFolderEntries()
{
    askFeatures();
    return m_offersMachineListing.value_or(false);
}

bool FtpLink::Impl::offersMlst()
{
    askFeatures();
    return m_offersMlst;
}

void FtpLink::Impl::askFeatures()
{
    if (m_offersMachineListing || !m_channel)
        return;
    bool offered = false;
    bool mlst = false;
    std::set<std::string> hashes; // "HASH SHA-256", "HASH SHA-1*" (the default), "XSHA256", ...
    beginCommands({"FEAT"}, [this, &offered, &mlst, &hashes](LinkTask&) -> long {
        const FtpReplies::Exchange* reply = m_replies->find("FEAT");
        if (reply == nullptr || reply->code != 211)
            return 0; // no features: no machine listing either
        for (const std::string& line : reply->lines) {
            std::string feature;
            for (const char c : line)
                feature.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
            const std::size_t start = feature.find_first_not_of(' ');
            if (start == std::string::npos)
                continue;
            feature.erase(0, start);
            if (feature == "mlst" || feature.rfind("mlst ", 0) == 0)
                mlst = true;
            if (feature == "xsha256" || feature == "xsha1" || feature == "xmd5")
                hashes.insert(feature);
            // draft-bryan-ftpext-hash: "HASH SHA-1*;SHA-256;MD5", the "*" on the current one.
            if (feature.rfind("hash ", 0) == 0) {
                std::size_t from = 5;
                while (from <= feature.size()) {
                    const std::size_t end = std::min(feature.find(';', from), feature.size());
                    hashes.insert("hash " + feature.substr(from, end - from));
                    from = end + 1;
                }
            }
            // RFC 3659: a server that offers MLST offers MLSD with the same facts; a "*" marks
            // the facts it lists unasked, and size and modify must be among them.
            if ((feature.rfind("mlst ", 0) == 0 || feature.rfind("mlsd ", 0) == 0)
                && feature.find("size*") != std::string::npos && feature.find("modify*") != std::string::npos)
                offered = true;
        }
        return 0;
    })->finish();
    m_offersMachineListing = offered;
    m_offersMlst = mlst;
    // SHA-256 first, then what the server computes unasked, then the older commands.
    if (hashes.count("hash sha-256*") != 0) {
        m_hashAlgorithm = "SHA-256";
        m_hashCommand = "HASH";
    } else if (hashes.count("hash sha-256") != 0) {
        m_hashAlgorithm = "SHA-256";
        m_hashCommand = "HASH";
        m_hashOption = "OPTS HASH SHA-256";
    } else if (hashes.count("hash sha-1*") != 0 || hashes.count("hash md5*") != 0) {
        m_hashAlgorithm = hashes.count("hash sha-1*") != 0 ? "SHA-1" : "MD5";
        m_hashCommand = "HASH";
    } else if (hashes.count("xsha256") != 0) {
        m_hashAlgorithm = "SHA-256";
        m_hashCommand = "XSHA256";
    } else if (hashes.count("xsha1") != 0) {
        m_hashAlgorithm = "SHA-1";
        m_hashCommand = "XSHA1";
    } else if (hashes.count("xmd5") != 0) {
        m_hashAlgorithm = "MD5";
        m_hashCommand = "XMD5";
    }
}

std::string FtpLink::Impl::hashAlgorithm()
{
    askFeatures();
    return m_hashAlgorithm;
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginServerHash(const std::string& name)
{
    askFeatures();
    if (!m_channel || m_hashCommand.empty() || name.empty() || unsafeForCommand(name))
        return refuse(CURLE_URL_MALFORMAT);
    const std::string command = m_hashCommand + " " + absolute(name);
    std::vector<std::string> commands;
    if (!m_hashOption.empty())
        commands.push_back(m_hashOption);
    commands.push_back(command);
    const std::size_t digits = m_hashAlgorithm == "SHA-256" ? 64 : m_hashAlgorithm == "SHA-1" ? 40 : 32;
    // A server computes the hash as it reads the file: bounded in time like a read of it.
    return beginTransfer(
        m_rootUrl,
        [this, commands](CURL* e) {
            CurlList& list = m_channel->commands();
            for (const auto& each : commands)
                appendTo(list, "*" + each);
            curl_easy_setopt(e, CURLOPT_QUOTE, list.get());
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
            boundSiteRead(e);
        },
        [this, command, digits](CURLcode result, LinkTask& task) -> long {
        if (result != CURLE_OK)
            return describe(result).code();
        if (const long code = replyCode(command, "2"); code != 0)
            return code;
        // HASH: "213 SHA-256 0-49 HEX NAME"; the older ones "250 HEX" or "213 HEX NAME". The
        // first word of the digest's length in hex digits is the digest; a name comes after it.
        const std::string& text = m_replies->find(command)->text;
        std::size_t from = 4;
        while (from < text.size()) {
            const std::size_t end = std::min(text.find(' ', from), text.size());
            std::string word = text.substr(from, end - from);
            from = end + 1;
            if (word.size() != digits || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                continue;
            for (char& c : word)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            task.text = word;
            return 0;
        }
        return CURLE_QUOTE_ERROR;
    });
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
        return refuse(CURLE_URL_MALFORMAT);
    const std::string rnfr = "RNFR " + absolute(from);
    const std::string rnto = "RNTO " + absolute(to);
    return beginCommands({rnfr, rnto}, [this, rnfr, rnto](LinkTask& task) -> long {
        long code = replyCode(rnfr, "350");
        if (code != 0)
            task.value = 1; // the file cannot be renamed at all
        else
            code = replyCode(rnto, "25");
        if (code != 0) {
            const FtpReplies::Exchange* reply = m_replies->find(task.value == 1 ? rnfr : rnto);
            task.text = reply != nullptr ? withoutSecret(reply->text, m_settings.password) : std::string();
        }
        return code;
    });
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginRemove(const std::string& name)
{
    return beginCommand("DELE", name, "25");
}

void FtpLink::Impl::setWaitHook(WaitHook hook)
{
    if (m_channel)
        m_channel->setWaitHook(std::move(hook));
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
    m_channel->shutdown();
    m_channel.reset();
    wipeSecret(m_settings.password); // no login follows

}
