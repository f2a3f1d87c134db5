#include "net/TransferChannel.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/LocalFileError.h"
#include "base/SocketWait.h"
#include "base/Translation.h"
#include "base/WakeSignal.h"
#include "net/NetworkWaitClock.h"
#include "net/TransferError.h"

namespace {
// How often a waiting transfer asks its wait hook: twice as often as the hook's owner needs, so
// a slow step in between still keeps it within 100 ms.
constexpr std::chrono::milliseconds kHookInterval{50};
constexpr int kWaitWithoutHookMs = 1000;
// The worker's longest wait between two looks at the owner's requests; the owner also wakes it.
constexpr int kWorkerPollMs = 100;

int untilDueMs(std::chrono::steady_clock::time_point due)
{
    const auto untilDue = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(untilDue.count(), 0, kHookInterval.count()));
}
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
    if (m_worker.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        // Bounded by the limits: the worker only closes the connections (QUIT) before it ends.
        // The owner waits for the network here, as it would in libcurl's cleanup itself.
        NetworkWaitClock::Span waiting;
        m_worker.join();
    } else {
        closeConnections();
    }
}

void TransferChannel::prepare()
{
    m_owner.assertOwner();
    releaseStream();
    stop();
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
    // libcurl waits on its own for an FTP server's reply to a finished transfer; it calls this
    // once a second meanwhile, the only way to reach the wait hook (inline) or to see the
    // owner's abandon (on the worker) there.
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &TransferChannel::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
}

void TransferChannel::clearForStart()
{
    stop();
    if (m_closed)
        throw TransferError(CURLE_BAD_FUNCTION_ARGUMENT, "The connection is closed");
    m_ended = false;
    m_result = CURLE_OK;
    m_errorBuffer[0] = '\0';
    m_bytesSent = 0;
    m_hookDue = std::chrono::steady_clock::now() + kHookInterval;
}

void TransferChannel::startInline()
{
    m_owner.assertOwner();
    clearForStart();
    if (m_renewDue) {
        // A new multi handle: the old one's connection cache goes with it, its connection closed.
        m_renewDue = false;
        closeConnections();
        m_multi = makeCurlMulti();
    }
    const CURLMcode added = curl_multi_add_handle(m_multi.get(), easy());
    if (added != CURLM_OK)
        throw TransferError(CURLE_FAILED_INIT, curl_multi_strerror(added));
    m_added = true;
    m_mode = Mode::Inline;
}

void TransferChannel::ensureWorker()
{
    if (m_worker.joinable())
        return;
    try {
        m_toWorker = std::make_unique<WakeSignal>();
        m_toOwner = std::make_unique<WakeSignal>();
        m_worker = std::thread(&TransferChannel::workerLoop, this);
    } catch (const LocalFileError& e) {
        throw TransferError(CURLE_OUT_OF_MEMORY, e.what());
    } catch (const std::system_error& e) {
        throw TransferError(CURLE_OUT_OF_MEMORY, e.what());
    }
}

void TransferChannel::start()
{
    m_owner.assertOwner();
    clearForStart();
    ensureWorker();
    m_abandonAsked = false;
    m_stopAsked = false;
    m_sendingFile = false;
    m_toOwner->drain();
    m_mode = Mode::Worker; // before the handoff: the worker's callbacks read it
    {
        std::lock_guard lock(m_mutex);
        m_jobPending = true;
        m_renewOnStart = std::exchange(m_renewDue, false);
        m_workerEnded = false;
        m_workerAbandoned = false;
        m_workerResult = CURLE_OK;
        m_posted.clear();
    }
    m_changed.notify_all();
}

bool TransferChannel::perform()
{
    m_owner.assertOwner();
    if (m_mode == Mode::Worker) {
        if (collectEnd())
            return true;
        if (m_waitHook && std::chrono::steady_clock::now() >= m_hookDue)
            askWaitHook();
        return false;
    }
    if (m_mode != Mode::Inline || !m_added || m_ended)
        return true;
    int running = 0;
    CURLMcode performed = CURLM_OK;
    {
        NetworkWaitClock::Span waiting;
        performed = curl_multi_perform(m_multi.get(), &running);
    }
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

bool TransferChannel::collectEnd()
{
    m_toOwner->drain();
    std::vector<std::function<void()>> posted;
    bool ended = false;
    CURLcode result = CURLE_OK;
    bool abandoned = false;
    {
        std::lock_guard lock(m_mutex);
        posted.swap(m_posted);
        ended = m_workerEnded;
        result = m_workerResult;
        abandoned = m_workerAbandoned;
    }
    // Posted before the end, so run before anyone hears of it.
    runPosted(std::move(posted));
    if (!ended)
        return false;
    m_mode = Mode::Idle;
    m_ended = true;
    m_result = result;
    if (abandoned) {
        m_result = CURLE_ABORTED_BY_CALLBACK;
        std::strncpy(m_errorBuffer, translated("net", "The transfer was canceled").c_str(), sizeof m_errorBuffer - 1);
    }
    if (m_renewAfter && m_renewAfter(m_result))
        m_renewDue = true;
    return true;
}

void TransferChannel::runPosted(std::vector<std::function<void()>> posted) noexcept
{
    for (auto& work : posted) {
        try {
            work();
        } catch (...) {
            // What a callback posted is a notice (a log line); the transfer goes on without it.
        }
    }
}

void TransferChannel::postToOwner(std::function<void()> work)
{
    if (m_mode != Mode::Worker) {
        runPosted({std::move(work)});
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(work));
    }
    m_toOwner->raise();
}

void TransferChannel::wait()
{
    m_owner.assertOwner();
    if (m_mode == Mode::Worker) {
        m_toOwner->wait(m_waitHook ? untilDueMs(m_hookDue) : kWaitWithoutHookMs);
        return;
    }
    if (m_workPending && m_workPending())
        return;
    if (m_mode != Mode::Inline || !m_added || m_ended)
        return;
    const int timeoutMs = m_waitHook ? untilDueMs(m_hookDue) : kWaitWithoutHookMs;
    NetworkWaitClock::Span waiting;
    curl_multi_poll(m_multi.get(), nullptr, 0, timeoutMs, nullptr);
}

bool TransferChannel::addToWait(SocketWait& sockets, long& timeoutMs)
{
    m_owner.assertOwner();
    if (m_mode == Mode::Worker) {
        sockets.watchReadable(m_toOwner->fd());
    } else {
        if (m_mode != Mode::Inline || !m_added || m_ended)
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
    }
    if (m_waitHook)
        timeoutMs = std::min<long>(timeoutMs, untilDueMs(m_hookDue));
    return false;
}

void TransferChannel::askWaitHook()
{
    bool sendingFile = false;
    if (m_mode == Mode::Worker) {
        sendingFile = m_sendingFile.load();
    } else {
        // Bytes counted as sent belong to an upload's data: its file is on its way to the server.
        curl_off_t sent = 0;
        curl_easy_getinfo(easy(), CURLINFO_SIZE_UPLOAD_T, &sent);
        sendingFile = sent > 0 && !m_abandonable;
    }
    const WaitAnswer answer = m_waitHook(sendingFile);
    m_hookDue = std::chrono::steady_clock::now() + kHookInterval;
    if (answer != WaitAnswer::Abandon)
        return;
    if (m_mode == Mode::Worker) {
        // The worker decides at its next look: a file of the site's that has begun to go out by
        // then still goes on, as the hook would have answered had it known.
        m_abandonAsked = true;
        m_toWorker->raise();
    } else if (m_added && !m_ended) {
        abandon();
    }
}

int TransferChannel::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent)
{
    auto* channel = static_cast<TransferChannel*>(self);
    channel->m_bytesSent = sent;
    if (channel->m_mode == Mode::Worker) // 1: CURLE_ABORTED_BY_CALLBACK
        return channel->abandonRequested(channel->sendingSitesFile()) ? 1 : 0;
    if (!channel->m_waitHook || std::chrono::steady_clock::now() < channel->m_hookDue)
        return 0;
    try {
        NetworkWaitClock::Outside asking;
        const WaitAnswer answer = channel->m_waitHook(sent > 0 && !channel->m_abandonable);
        channel->m_hookDue = std::chrono::steady_clock::now() + kHookInterval;
        if (answer == WaitAnswer::Abandon)
            return 1; // libcurl ends the transfer with CURLE_ABORTED_BY_CALLBACK
    } catch (...) {
        // Nothing may leave a libcurl callback; the transfer goes on.
    }
    return 0;
}

bool TransferChannel::abandonRequested(bool sendingSitesFile) const
{
    return m_stopAsked.load() || (m_abandonAsked.load() && !sendingSitesFile);
}

bool TransferChannel::sendingSitesFile()
{
    curl_off_t sent = 0;
    curl_easy_getinfo(easy(), CURLINFO_SIZE_UPLOAD_T, &sent);
    const bool sending = sent > 0 && !m_abandonable;
    m_sendingFile = sending;
    return sending;
}

void TransferChannel::workerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_jobPending || m_quit; });
        if (m_jobPending) {
            m_jobPending = false;
            const bool renew = m_renewOnStart;
            lock.unlock();
            bool abandoned = false;
            const CURLcode result = runOnWorker(renew, abandoned);
            lock.lock();
            m_workerResult = result;
            m_workerAbandoned = abandoned;
            m_workerEnded = true;
            m_toOwner->raise();
            m_changed.notify_all();
            continue;
        }
        lock.unlock();
        closeConnections();
        return;
    }
}

CURLcode TransferChannel::runOnWorker(bool renew, bool& abandoned)
{
    if (renew) {
        closeConnections();
        try {
            m_multi = makeCurlMulti();
        } catch (const TransferError&) {
            return CURLE_OUT_OF_MEMORY;
        }
    }
    if (!m_multi || curl_multi_add_handle(m_multi.get(), easy()) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        if (abandonRequested(sendingSitesFile())) {
            // Taken off the multi handle before its end, the transfer's connection is closed at
            // once, without waiting for any answer from the server.
            abandoned = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform(m_multi.get(), &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY; // the multi interface fails only when it runs out of resources
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy()) {
                done = true;
                result = message->data.result;
            }
        }
        if (done)
            break;
        if (m_workPending && m_workPending())
            continue;
        curl_waitfd wake{m_toWorker->fd(), CURL_WAIT_POLLIN, 0};
        curl_multi_poll(m_multi.get(), &wake, 1, kWorkerPollMs, nullptr);
        m_toWorker->drain();
    }
    if (result == CURLE_ABORTED_BY_CALLBACK && (m_stopAsked || m_abandonAsked))
        abandoned = true; // the progress callback's doing, at the owner's request
    curl_multi_remove_handle(m_multi.get(), easy());
    return result;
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
    m_owner.assertOwner();
    if (m_mode == Mode::Worker) {
        m_stopAsked = true;
        m_toWorker->raise();
        std::vector<std::function<void()>> posted;
        {
            NetworkWaitClock::Span waiting; // the worker's last look at the network, a second at most
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_workerEnded; });
            posted.swap(m_posted);
        }
        m_toOwner->drain();
        m_mode = Mode::Idle;
        runPosted(std::move(posted));
        return;
    }
    if (m_added) {
        curl_multi_remove_handle(m_multi.get(), easy());
        m_added = false;
    }
    m_mode = Mode::Idle;
}

void TransferChannel::closeConnections() noexcept
{
    if (!m_multi)
        return;
    NetworkWaitClock::Span waiting; // counts only on the window's thread
    m_multi.reset();
}

void TransferChannel::shutdown() noexcept
{
    m_owner.assertOwner();
    releaseStream();
    stop();
    if (m_closed)
        return;
    m_closed = true;
    if (!m_worker.joinable()) {
        closeConnections();
        return;
    }
    // The worker says goodbye to the server while the owner goes on; the channel's end joins it.
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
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
    m_owner.assertOwner();
    if (m_release) {
        auto release = std::move(m_release);
        m_release = nullptr;
        release();
    }
}
