#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <curl/curl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/OwnerThread.h"
#include "net/CurlHandles.h"
#include "net/TransferLimits.h"
#include "net/WaitHook.h"

class SocketWait;
class WakeSignal;

// One easy handle that is always driven on the same multi handle, so that every transfer made
// through it reuses the connection kept in that multi handle's cache. Transfers run one at a
// time; a streaming file may own the running one until it ends.
//
// Threads. The channel belongs to one thread, its owner (the one that made it, until handOver()
// and takeOver() move it; m_owner checks it in Debug builds): every member function but
// postToOwner is the owner's. A transfer started with start() runs on the channel's worker thread
// (started with the first such transfer, ended with the channel), so that libcurl's blocking
// waits (an FTP server's final reply after each transfer, QUIT) hold only this connection. The
// owner meanwhile only looks whether the worker has ended (perform), waits for its signal
// (wait, addToWait) and asks the wait hook, always on the owner's thread; an Abandon becomes a
// flag that the worker reads at each of its waits and in libcurl's progress callback. A
// streaming file (startInline) drives its transfer on the owner's thread itself, as its reads
// and writes pause and resume libcurl there.
//
// The easy and the multi handle, and whatever the transfer's callbacks write (a listing's text,
// FtpReplies, the error buffer), belong to the worker from start() until the owner has seen the
// end, and to the owner otherwise: the handoff goes through m_mutex, which orders them. What
// crosses while a transfer runs: m_mutex guards the handoff fields below (a transfer to run,
// its end and result, the owner's work the worker posted, the end of the worker); the
// abandon and stop requests, whether the transfer is sending a file the site uses and the bytes
// it has sent are atomics. No lock is held across a call into libcurl.
class TransferChannel
{
public:
    explicit TransferChannel(TransferLimits limits);
    ~TransferChannel(); // ends a running transfer and the worker, after its connections are closed
    TransferChannel(const TransferChannel&) = delete;
    TransferChannel& operator=(const TransferChannel&) = delete;

    CURL* easy() const { return m_easy.get(); }
    const TransferLimits& limits() const { return m_limits; }
    // Forgets every option of the previous transfer and sets the error buffer and the channel's
    // limits. Ends a running transfer first.
    void prepare();
    CurlList& headers() { return m_headers; } // lives until the next prepare()
    CurlList& commands() { return m_commands; }

    // Hands the prepared transfer to the worker. Raises TransferError when the channel is
    // closed or no worker can run.
    void start();
    // The same transfer driven on the owner's thread by perform() and wait() themselves.
    void startInline();
    // One step of the running transfer; true once it has ended. Asks the wait hook when it is due,
    // and ends the transfer when the hook abandons it. Runs what the worker posted first.
    bool perform();
    // Waits for network activity (for the worker's end), at most a second (with a wait hook, at
    // most until the hook is due), so callers' loops stay bounded by the limits.
    void wait();
    // Asked about every transfer of this channel from now on (see net/WaitHook.h), on the
    // owner's thread only.
    void setWaitHook(WaitHook hook) { m_waitHook = std::move(hook); }
    // Asked at the end of every transfer: true when its result leaves the connection's replies out
    // of step with its commands (an FTP server's answer read as another command's). The next
    // transfer then begins on a new multi handle, so it logs in on a new connection and the
    // old one is never used again.
    void setRenewAfter(std::function<bool(CURLcode)> outOfStep) { m_renewAfter = std::move(outOfStep); }
    // Asked before each wait, on whichever thread drives the transfer: true means there is work
    // to do at once, so do not wait.
    void setWaitShortcut(std::function<bool()> workPending) { m_workPending = std::move(workPending); }
    // The running transfer writes to a name of its own that the site does not use yet: the wait
    // hook may abandon it even while it sends. Until the next prepare().
    void setAbandonable() { m_abandonable = true; }
    // For a wait over several channels at once: adds what the running transfer's end would
    // signal (the worker's signal, or an inline transfer's sockets) to the wait and lowers
    // timeoutMs to when it needs to be driven again. True means there is work to do at once,
    // so do not wait.
    bool addToWait(SocketWait& sockets, long& timeoutMs);
    // Ends a running transfer now (its connection closed), waiting for the worker to let go.
    void stop();
    bool ended() const { return m_ended; }
    CURLcode result() const { return m_result; }
    // The bytes the running (or last) transfer has sent so far, as libcurl's progress counts
    // them; from 0 again at each start. Read on any thread while the worker sends.
    std::int64_t bytesSent() const { return m_bytesSent.load(); }
    // start, perform until the end, stop; the transfer's result.
    CURLcode run();
    // Ends the running transfer and closes every connection (an FTP server hears QUIT): on the
    // worker, without waiting for it, when there is one. The channel takes no more transfers.
    void shutdown() noexcept;

    const char* errorText() const { return m_errorBuffer; }

    // For a callback of a transfer on the worker (libcurl's trace at an FTP greeting): work that
    // must run on the owner's thread, which runs it in perform() before it reports the end. On
    // an inline transfer it runs at once.
    void postToOwner(std::function<void()> work);

    // From the owner, once nothing of it runs: the channel goes to a thread that takes it over
    // later (a rename batch closes the connection it replaced on its own thread).
    void handOver() { m_owner.handOver(); }
    // On the thread that the channel was handed to: that thread owns it from now on.
    void takeOver() { m_owner.takeOver(); }

    // A streaming file that holds the running transfer registers how to end it; whoever needs
    // the channel next calls releaseStream() first.
    void holdStream(std::function<void()> release) { m_release = std::move(release); }
    void dropStream() { m_release = nullptr; }
    void releaseStream();

private:
    enum class Mode { Idle, Inline, Worker };

    void askWaitHook();
    void abandon();
    void clearForStart();
    void ensureWorker();
    void workerLoop();
    // On the worker: one whole transfer; abandoned tells whether a request of the owner ended it.
    CURLcode runOnWorker(bool renew, bool& abandoned);
    // On the worker: whether the transfer sends a file the site uses (published for the hook).
    bool sendingSitesFile();
    bool abandonRequested(bool sendingSitesFile) const;
    bool collectEnd();       // the owner takes the worker's end and posted work; true at the end
    void runPosted(std::vector<std::function<void()>> posted) noexcept;
    void closeConnections() noexcept; // frees the multi handle: its connections say goodbye
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent);

    OwnerThread m_owner;
    TransferLimits m_limits;
    CurlEasy m_easy;
    CurlMulti m_multi;
    CurlList m_headers;
    CurlList m_commands;
    Mode m_mode = Mode::Idle; // written by the owner only while no worker transfer runs
    bool m_added = false;     // an inline transfer is on the multi handle
    bool m_ended = false;
    bool m_abandonable = false;
    bool m_closed = false;
    CURLcode m_result = CURLE_OK;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    std::function<void()> m_release;
    std::function<bool()> m_workPending;
    std::function<bool(CURLcode)> m_renewAfter;
    bool m_renewDue = false;
    WaitHook m_waitHook;
    std::chrono::steady_clock::time_point m_hookDue;

    // The worker and its handoff.
    std::thread m_worker;
    std::unique_ptr<WakeSignal> m_toWorker; // raised by the owner: look at the requests now
    std::unique_ptr<WakeSignal> m_toOwner;  // raised by the worker: it ended or posted work
    std::atomic<bool> m_abandonAsked{false}; // the wait hook said Abandon: not while sending the site's file
    std::atomic<bool> m_stopAsked{false};    // stop(): at once, whatever it sends
    std::atomic<bool> m_sendingFile{false};  // published by the worker for the wait hook
    std::atomic<std::int64_t> m_bytesSent{0}; // written by whichever thread drives the transfer
    std::mutex m_mutex;
    std::condition_variable m_changed; // under m_mutex: a job or the quit for the worker, an end for stop()
    // Guarded by m_mutex:
    bool m_jobPending = false;
    bool m_renewOnStart = false;
    bool m_workerEnded = true;
    CURLcode m_workerResult = CURLE_OK;
    bool m_workerAbandoned = false;
    bool m_quit = false;
    std::vector<std::function<void()>> m_posted;
};
