#include "net/FtpLinkImpl.h"

#include <functional>
#include <utility>

#include "base/SecretWipe.h"
#include "net/RenameBatch.h"

// How an FTP link gives its connection up for one that renames with its commands in a row.

std::unique_ptr<RenameBatch> FtpLink::Impl::beginRenameBatch()
{
    if (!m_channel || m_handshake != Handshake::Login)
        return nullptr;
    // The same login and TLS as every transfer of the link (prepare), only set up for a
    // connection that libcurl hands over once it has logged in.
    CurlEasy easy = makeCurlEasy();
    CURL* e = easy.get();
    const TransferLimits limits = m_channel->limits();
    curl_easy_setopt(e, CURLOPT_URL, m_rootUrl.c_str());
    const bool implicit = m_settings.encryption == ConnectSettings::Encryption::Implicit;
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, implicit ? "ftps" : "ftp");
    setLogin(e, m_settings);
    setTlsOptions(e);
    curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, limits.responseSeconds);
    if (!limits.testCaFile.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, limits.testCaFile.c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    // This link's connection goes on the batch's thread, its QUIT included; nothing of the
    // link's own waits there.
    m_channel->releaseStream();
    m_channel->stop();
    m_channel->setWaitHook({});
    curl_easy_setopt(m_channel->easy(), CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(m_channel->easy(), CURLOPT_DEBUGFUNCTION, nullptr);
    m_channel->handOver();
    std::function<void()> closeReplaced = [channel = std::move(m_channel)]() mutable {
        channel->takeOver();
        channel->shutdown();
        channel.reset();
    };
    auto batch = std::make_unique<RenameBatch>(std::move(easy), limits, std::move(closeReplaced), m_settings.password);
    wipeSecret(m_settings.password); // no login follows
    return batch;
}
