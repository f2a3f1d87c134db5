#include "net/FtpLinkImpl.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "net/RemoteFileImpl.h"
#include "net/UploadSource.h"

namespace {
// An idle control connection stays in use this long; libcurl's default of 118 s would quietly
// replace it by a new login at the home folder.
constexpr long kIdleReuseSeconds = 7L * 24 * 3600;
// A download closed early is read to its end when no more than this is left of it, which keeps
// the control connection; a longer rest is cut off.
constexpr std::size_t kDrainOnClose = 1024 * 1024;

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

// A server that echoes what it was sent must not put the password into a message.
std::string withoutSecret(std::string text, const std::string& password)
{
    if (password.empty())
        return text;
    for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at + 5))
        text.replace(at, password.size(), "*****");
    return text;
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

std::string buildRootUrl(const std::string& server, int port)
{
    const CurlUrl url = makeCurlUrl();
    // The port is a 16-bit number; 0 stands for the standard FTP port.
    const auto port16 = static_cast<std::uint16_t>(port);
    const std::string portText = std::to_string(port16 != 0 ? port16 : 21);
    std::string host = server;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    if (curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK)
        throw TransferError(CURLE_URL_MALFORMAT, "Invalid FTP server name: " + server);
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        throw TransferError(CURLE_URL_MALFORMAT, "Invalid FTP server name: " + server);
    std::string result = text;
    curl_free(text);
    return result;
}
} // namespace

std::unique_ptr<FtpLink> FtpLink::Impl::connect(const std::string& server, const std::string& user,
                                                const std::string& password, int port, bool passive,
                                                const WaitHook& waitHook)
{
    auto impl = std::make_unique<Impl>(server, user, password, port, passive);
    impl->m_channel->setWaitHook(waitHook);
    impl->login();
    return std::make_unique<FtpLink>(std::move(impl));
}

FtpLink::Impl::Impl(const std::string& server, std::string user, std::string password, int port, bool passive)
    : m_channel(std::make_shared<TransferChannel>())
    , m_replies(std::make_shared<FtpReplies>())
    , m_rootUrl(buildRootUrl(server, port))
    , m_user(std::move(user))
    , m_password(std::move(password))
    , m_passive(passive)
{
    // Without this, each data connection waited a whole poll interval before libcurl opened it.
    m_channel->setWaitShortcut([replies = m_replies] { return replies->takePassiveReply(); });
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
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(e, CURLOPT_USERNAME, m_user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, m_password.c_str());
    curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(e, CURLOPT_FTPPORT, m_passive ? nullptr : "-");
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
    // "%2F" makes the path absolute on the server; each folder level is escaped on its own.
    std::string url = m_rootUrl + "%2F";
    std::size_t from = 1;
    while (from <= absolutePath.size()) {
        auto slash = absolutePath.find('/', from);
        if (slash == std::string::npos)
            slash = absolutePath.size();
        const std::string part = absolutePath.substr(from, slash - from);
        char* escaped = curl_easy_escape(m_channel->easy(), part.c_str(), static_cast<int>(part.size()));
        if (escaped == nullptr)
            throw TransferError(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        url += escaped;
        curl_free(escaped);
        if (slash < absolutePath.size())
            url += "/";
        from = slash + 1;
    }
    return url;
}

TransferError FtpLink::Impl::describe(CURLcode result) const
{
    return describeFailure(result, *m_replies, *m_channel, m_password);
}

bool FtpLink::Impl::failed(long code)
{
    m_lastError = code != 0 ? code : -1;
    return false;
}

void FtpLink::Impl::login()
{
    prepare(m_rootUrl);
    curl_easy_setopt(m_channel->easy(), CURLOPT_NOBODY, 1L);
    const CURLcode result = m_channel->run();
    if (result != CURLE_OK)
        throw describe(result);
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
    return result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR || result == CURLE_GOT_NOTHING;
}

CURLcode FtpLink::Impl::execute(const std::string& url, const std::function<void(CURL*)>& configure)
{
    // A server may drop an idle control connection just as libcurl takes it up again; the
    // operation then runs once more on a fresh login. Time-outs are never repeated.
    for (int attempt = 0;; ++attempt) {
        prepare(url);
        if (attempt > 0)
            curl_easy_setopt(m_channel->easy(), CURLOPT_FRESH_CONNECT, 1L);
        configure(m_channel->easy());
        const CURLcode result = m_channel->run();
        if (result == CURLE_OK || attempt > 0 || !connectionLost(result))
            return result;
    }
}

bool FtpLink::Impl::runCommands(const std::vector<std::string>& commands)
{
    const CURLcode result = execute(m_rootUrl, [&](CURL* e) {
        CurlList& list = m_channel->commands();
        for (const auto& command : commands)
            appendTo(list, "*" + command); // "*": a refusal is ours to judge and keeps the connection
        curl_easy_setopt(e, CURLOPT_QUOTE, list.get());
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    });
    if (result != CURLE_OK) {
        failed(describe(result).code());
        return false;
    }
    return true;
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
    if (!runCommands(commands))
        return false;
    for (const auto& command : commands) {
        const FtpReplies::Exchange* reply = m_replies->find(command);
        if (reply == nullptr)
            return failed(CURLE_QUOTE_ERROR);
        if (command != "PWD" && (reply->code < 200 || reply->code >= 300))
            return failed(reply->code);
        std::string folder;
        if (command == "PWD") {
            if (!parsePwd(reply->text, folder))
                return failed(reply->code != 0 ? reply->code : CURLE_QUOTE_ERROR);
            m_current = folder;
        }
    }
    return true;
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

bool FtpLink::Impl::makeRemoteDir(const std::string& path)
{
    if (!m_channel || path.empty() || unsafeForCommand(path))
        return failed(CURLE_URL_MALFORMAT);
    const std::string command = "MKD " + absolute(path);
    if (!runCommands({command}))
        return false;
    const FtpReplies::Exchange* reply = m_replies->find(command);
    if (reply == nullptr)
        return failed(CURLE_QUOTE_ERROR);
    if (reply->code != 257)
        return failed(reply->code);
    return true;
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
        curl_easy_setopt(m_channel->easy(), CURLOPT_TRANSFERTEXT, 1L);
        // The file may outlive the link: its wording keeps what it needs.
        const TransferChannel* channel = m_channel.get();
        auto file = std::make_unique<RemoteFile::Impl>(
            m_channel,
            access == Access::Read ? RemoteFile::Impl::Direction::Read : RemoteFile::Impl::Direction::Write,
            [channel, replies = m_replies, password = m_password](CURLcode result) {
                return describeFailure(result, *replies, *channel, password);
            });
        if (access == Access::Read)
            file->drainOnClose(kDrainOnClose);
        else
            file->normalizeLineEnds();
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

bool FtpLink::Impl::uploadFile(const std::string& localPath, const std::string& remotePath, bool binary)
{
    if (!m_channel || remotePath.empty() || unsafeForCommand(remotePath))
        return failed(CURLE_URL_MALFORMAT);
    std::optional<UploadSource> source;
    source.emplace(localPath, !binary);
    if (!source->isOpen())
        return failed(source->errorNumber());
    bool first = true;
    const CURLcode result = execute(urlOf(absolute(remotePath)), [&](CURL* e) {
        if (!first)
            source.emplace(localPath, !binary); // from the start again
        first = false;
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, binary ? 0L : 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &UploadSource::onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, &*source);
    });
    if (result != CURLE_OK) {
        if (source->errorNumber() != 0)
            return failed(source->errorNumber());
        return failed(describe(result).code());
    }
    return true;
}

bool FtpLink::Impl::remoteFileExists(const std::string& name)
{
    if (!m_channel || name.empty() || unsafeForCommand(name))
        return failed(CURLE_URL_MALFORMAT);
    const std::string command = "NLST " + absolute(name);
    std::size_t entryBytes = 0;
    const CURLcode result = execute(m_rootUrl, [&](CURL* e) {
        entryBytes = 0;
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, command.c_str());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION,
                         +[](char* data, std::size_t size, std::size_t count, void* counter) -> std::size_t {
                             for (std::size_t i = 0; i < size * count; ++i) {
                                 if (data[i] != '\r' && data[i] != '\n')
                                     ++*static_cast<std::size_t*>(counter);
                             }
                             return size * count;
                         });
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &entryBytes);
    });
    if (result != CURLE_OK)
        return failed(describe(result).code()); // a 550 "no such file" included
    return entryBytes > 0;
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
}
