/*
 * Sets up libcurl once per process, then makes HTTP bodies, FTP or SFTP links and peer identities
 * from one set of limits. FetchUrl drives its own channel through redirects until a final status;
 * the connecting calls pick the SFTP or FTP implementation by the settings' protocol. Files and
 * links are given the wait hook when they are made, so setWaitHook has to come before them.
 */
#include "net/TransferSession.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/AsciiCase.h"
#include "base/Translation.h"
#include "net/FtpLinkImpl.h"
#include "net/RemoteFileImpl.h"
#include "net/SftpLinkImpl.h"
#include "net/TransferChannel.h"
#include "net/TransferError.h"

namespace {
constexpr int kMaxRedirects = 5;

std::string schemeOf(const std::string& url)
{
    const auto end = url.find("://");
    return end == std::string::npos ? std::string() : asciiLower(url.substr(0, end));
}

TransferError describeCurl(CURLcode result, const TransferChannel& channel)
{
    // The channel's text, when there is one, belongs to this very failure; an empty one falls back
    // to libcurl's general wording for the result.
    const char* text = channel.errorText();
    return TransferError(result, text[0] != '\0' ? text : curl_easy_strerror(result));
}
} // namespace

struct TransferSession::Impl
{
    bool open = true;
    TransferLimits limits;
    WaitHook waitHook;
};

TransferSession::TransferSession(TransferLimits limits)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->limits = std::move(limits);
    static std::once_flag once;
    // Static like the flag: the lambda runs a single time, so a failed set-up is remembered here
    // and raised by later sessions too.
    static CURLcode initialised = CURLE_OK;
    std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (initialised != CURLE_OK)
        throw TransferError(initialised, curl_easy_strerror(initialised));
}

TransferSession::~TransferSession() = default;

void TransferSession::Close()
{
    m_impl->open = false;
}

void TransferSession::setWaitHook(WaitHook hook)
{
    m_impl->waitHook = std::move(hook);
}

std::unique_ptr<RemoteFile> TransferSession::FetchUrl(const std::string& url, unsigned flags)
{
    auto channel = std::make_shared<TransferChannel>(m_impl->limits);
    channel->setWaitHook(m_impl->waitHook);
    std::string address = url;
    // redirects counts the hops already followed. Five are followed, so at most six requests go
    // out, and a sixth redirect raises.
    for (int redirects = 0;; ++redirects) {
        channel->prepare();
        CURL* e = channel->easy();
        // libcurl copies the string, so address may be changed for the next pass.
        curl_easy_setopt(e, CURLOPT_URL, address.c_str());
        curl_easy_setopt(e, CURLOPT_USERAGENT, kAgent);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L); // followed below, with the scheme checked
        if (flags & FetchReload) {
            appendTo(channel->headers(), "Cache-Control: no-cache");
            appendTo(channel->headers(), "Pragma: no-cache");
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, channel->headers().get());
        }
        TransferChannel* raw = channel.get();
        auto file = std::make_unique<RemoteFile::Impl>(
            channel, RemoteFile::Impl::Direction::Read,
            [raw](CURLcode result) { return describeCurl(result, *raw); });
        file->watchHttpHeaders();
        file->open();

        const long status = file->httpStatus();
        char* target = nullptr;
        // A 3xx that names no target, such as 304, is not followed: it passes both status checks
        // and is returned as a body.
        if (status >= 300 && status < 400 && curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &target) == CURLE_OK
            && target != nullptr) {
            // The target's memory belongs to the curl handle, so the text is copied before the
            // file is closed and the handle prepared again.
            const std::string next = target;
            file->close();
            if (redirects >= kMaxRedirects)
                throw TransferError(CURLE_TOO_MANY_REDIRECTS,
                                    filled(translated("net", "Too many redirects from %1"), {url}));
            const std::string from = schemeOf(address);
            const std::string to = schemeOf(next);
            // From http both http and https are accepted, from https only https. Any other scheme,
            // such as ftp or file, is refused whatever the start was.
            if ((to != "https" && to != "http") || (from == "https" && to != "https"))
                throw TransferError(CURLE_UNSUPPORTED_PROTOCOL,
                                    filled(translated("net", "Refused a redirect from %1 to %2"), {from, to}));
            address = next;
            continue;
        }
        if (status >= 400) {
            std::string text = "HTTP " + std::to_string(status);
            if (!file->httpReason().empty())
                text += " " + file->httpReason();
            file->close();
            throw TransferError::reply(status, text);
        }
        return std::make_unique<RemoteFile>(std::move(file));
    }
}

std::unique_ptr<FtpLink> TransferSession::ConnectFtp(const std::string& server, const std::string& user,
                                                     const std::string& password, int port, int passive)
{
    ConnectSettings settings;
    settings.server = server;
    settings.user = user;
    settings.password = password;
    settings.port = port;
    settings.passive = passive != 0;
    return connect(settings);
}

std::unique_ptr<FtpLink> TransferSession::connect(const ConnectSettings& settings)
{
    if (settings.protocol == ConnectSettings::Protocol::Sftp)
        return SftpLinkImpl::connect(settings, m_impl->limits, m_impl->waitHook);
    return FtpLink::Impl::connect(settings, m_impl->limits, m_impl->waitHook);
}

std::unique_ptr<FtpLink> TransferSession::prepareLink(const ConnectSettings& settings)
{
    if (settings.protocol == ConnectSettings::Protocol::Sftp)
        return SftpLinkImpl::unconnected(settings, m_impl->limits, m_impl->waitHook);
    // Differs from connect only in the factory: the link comes back without a login, which its
    // caller starts later.
    return FtpLink::Impl::unconnected(settings, m_impl->limits, m_impl->waitHook);
}

PeerIdentity TransferSession::identifyPeer(const ConnectSettings& settings)
{
    // No wait hook is handed over here, unlike for the links above; only the limits go along.
    if (settings.protocol == ConnectSettings::Protocol::Sftp)
        return SftpLinkImpl::identify(settings, m_impl->limits);
    return FtpLink::Impl::identify(settings, m_impl->limits);
}
