#include "net/TransferChannel.h"

#include <algorithm>
#include <cstring>

#include "base/SocketWait.h"
#include "base/Translation.h"
#include "net/TransferError.h"

namespace {
// How often a waiting transfer asks its wait hook: twice as often as the hook's owner needs, so
// a slow step in between still keeps it within 100 ms.
constexpr std::chrono::milliseconds kHookInterval{50};
constexpr int kWaitWithoutHookMs = 1000;
} // namespace

TransferChannel::TransferChannel(TransferLimits limits)
    : m_limits(std::move(limits))
    , m_easy(makeCurlEasy())
    , m_multi(makeCurlMulti())
{
}

TransferChannel::~TransferChannel()
{
    stop();
}

void TransferChannel::prepare()
{
    releaseStream();
    stop();
    if (m_renewDue && m_multi) {
        // A new multi handle: the old one's connection cache goes with it, its connection closed.
        m_renewDue = false;
        m_multi = makeCurlMulti();
    }
    curl_easy_reset(easy());
    m_headers.reset();
    m_commands.reset();
    m_errorBuffer[0] = '\0';
    m_ended = false;
    m_abandonable = false;
    m_result = CURLE_OK;

    const TransferLimits& limits = m_limits;
    CURL* e = easy();
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, limits.responseSeconds);
    curl_easy_setopt(e, CURLOPT_ACCEPTTIMEOUT_MS, limits.connectSeconds * 1000L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    if (!limits.testCaFile.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, limits.testCaFile.c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    if (m_waitHook) {
        // libcurl waits on its own for an FTP server's reply to a finished transfer; it calls
        // this once a second meanwhile, the only way to reach the wait hook there.
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &TransferChannel::onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    }
}

void TransferChannel::start()
{
    stop();
    if (!m_multi)
        throw TransferError(CURLE_BAD_FUNCTION_ARGUMENT, "The connection is closed");
    m_ended = false;
    m_result = CURLE_OK;
    m_errorBuffer[0] = '\0';
    const CURLMcode added = curl_multi_add_handle(m_multi.get(), easy());
    if (added != CURLM_OK)
        throw TransferError(CURLE_FAILED_INIT, curl_multi_strerror(added));
    m_added = true;
    m_hookDue = std::chrono::steady_clock::now() + kHookInterval;
}

bool TransferChannel::perform()
{
    if (!m_added || m_ended)
        return true;
    int running = 0;
    const CURLMcode performed = curl_multi_perform(m_multi.get(), &running);
    if (performed != CURLM_OK) {
        m_ended = true;
        m_result = CURLE_OUT_OF_MEMORY; // the multi interface fails only when it runs out of resources
        return true;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy()) {
            m_ended = true;
            m_result = message->data.result;
            if (m_renewAfter && m_renewAfter(m_result))
                m_renewDue = true;
        }
    }
    if (!m_ended && m_waitHook && std::chrono::steady_clock::now() >= m_hookDue)
        askWaitHook();
    return m_ended;
}

void TransferChannel::wait()
{
    if (m_workPending && m_workPending())
        return;
    if (!m_added || m_ended)
        return;
    int timeoutMs = kWaitWithoutHookMs;
    if (m_waitHook) {
        const auto untilDue = std::chrono::duration_cast<std::chrono::milliseconds>(m_hookDue - std::chrono::steady_clock::now());
        timeoutMs = static_cast<int>(std::clamp<long long>(untilDue.count(), 0, kHookInterval.count()));
    }
    curl_multi_poll(m_multi.get(), nullptr, 0, timeoutMs, nullptr);
}

bool TransferChannel::addToWait(SocketWait& sockets, long& timeoutMs)
{
    if (!m_added || m_ended)
        return false;
    if (m_workPending && m_workPending())
        return true;
    int channelMax = -1;
    if (curl_multi_fdset(m_multi.get(), sockets.readable(), sockets.writable(), sockets.failed(), &channelMax)
        != CURLM_OK)
        return true; // let perform() find out what is wrong
    sockets.noteMaxFd(channelMax);
    long due = -1;
    curl_multi_timeout(m_multi.get(), &due);
    if (due >= 0)
        timeoutMs = std::min(timeoutMs, due);
    if (m_waitHook) {
        const auto untilDue = std::chrono::duration_cast<std::chrono::milliseconds>(m_hookDue - std::chrono::steady_clock::now());
        timeoutMs = std::min<long>(timeoutMs, static_cast<long>(std::clamp<long long>(untilDue.count(), 0, kHookInterval.count())));
    }
    return false;
}

void TransferChannel::askWaitHook()
{
    // Bytes counted as sent belong to an upload's data: its file is on its way to the server.
    curl_off_t sent = 0;
    curl_easy_getinfo(easy(), CURLINFO_SIZE_UPLOAD_T, &sent);
    const WaitAnswer answer = m_waitHook(sent > 0 && !m_abandonable);
    m_hookDue = std::chrono::steady_clock::now() + kHookInterval;
    if (answer == WaitAnswer::Abandon && m_added && !m_ended)
        abandon();
}

int TransferChannel::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent)
{
    auto* channel = static_cast<TransferChannel*>(self);
    if (!channel->m_waitHook || std::chrono::steady_clock::now() < channel->m_hookDue)
        return 0;
    try {
        const WaitAnswer answer = channel->m_waitHook(sent > 0 && !channel->m_abandonable);
        channel->m_hookDue = std::chrono::steady_clock::now() + kHookInterval;
        if (answer == WaitAnswer::Abandon)
            return 1; // libcurl ends the transfer with CURLE_ABORTED_BY_CALLBACK
    } catch (...) {
        // Nothing may leave a libcurl callback; the transfer goes on.
    }
    return 0;
}

void TransferChannel::abandon()
{
    // Taken off the multi handle before its end, the transfer's connection is closed at once,
    // without waiting for any answer from the server.
    stop();
    m_ended = true;
    m_result = CURLE_ABORTED_BY_CALLBACK;
    std::strncpy(m_errorBuffer, translated("net", "The transfer was canceled").c_str(), sizeof m_errorBuffer - 1);
}

void TransferChannel::stop()
{
    if (m_added) {
        curl_multi_remove_handle(m_multi.get(), easy());
        m_added = false;
    }
}

void TransferChannel::shutdown() noexcept
{
    releaseStream();
    stop();
    m_multi.reset();
}

CURLcode TransferChannel::run()
{
    start();
    while (!perform())
        wait();
    stop();
    return m_result;
}

void TransferChannel::releaseStream()
{
    if (m_release) {
        auto release = std::move(m_release);
        m_release = nullptr;
        release();
    }
}
