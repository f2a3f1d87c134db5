#pragma once

#include <chrono>
#include <curl/curl.h>
#include <functional>
#include <memory>

#include "net/CurlHandles.h"
#include "net/TransferLimits.h"
#include "net/WaitHook.h"

class SocketWait;
// One easy handle that is always driven on the same multi handle, so that every transfer made
// through it reuses the connection kept in that multi handle's cache. Transfers run one at a
// time; a streaming file may own the running one until it ends.
class TransferChannel
{
public:
    explicit TransferChannel(TransferLimits limits);
    ~TransferChannel();
    TransferChannel(const TransferChannel&) = delete;
    TransferChannel& operator=(const TransferChannel&) = delete;

    CURL* easy() const { return m_easy.get(); }
    const TransferLimits& limits() const { return m_limits; }
    // Forgets every option of the previous transfer and sets the error buffer and the channel's
    // limits. Ends a running transfer first.
    void prepare();
    CurlList& headers() { return m_headers; } // lives until the next prepare()
    CurlList& commands() { return m_commands; }

    void start();
    // One step of the running transfer; true once it has ended. Asks the wait hook when it is due,
    // and ends the transfer when the hook abandons it.
    bool perform();
    // Waits for network activity, at most a second (with a wait hook, at most until the hook is
    // due), so callers' loops stay bounded by the limits.
    void wait();
    // Asked about every transfer of this channel from now on (see net/WaitHook.h).
    void setWaitHook(WaitHook hook) { m_waitHook = std::move(hook); }
    // Asked at the end of every transfer: true when its result leaves the connection's replies out
    // of step with its commands (an FTP server's answer read as another command's). The next
    // prepare() then closes every connection, so the next transfer logs in on a new one and the
    // old one is never used again.
    void setRenewAfter(std::function<bool(CURLcode)> outOfStep) { m_renewAfter = std::move(outOfStep); }
    // Asked before each wait: true means there is work to do at once, so do not wait.
    void setWaitShortcut(std::function<bool()> workPending) { m_workPending = std::move(workPending); }
    // The running transfer writes to a name of its own that the site does not use yet: the wait
    // hook may abandon it even while it sends. Until the next prepare().
    void setAbandonable() { m_abandonable = true; }
    // For a wait over several channels at once: adds the running transfer's sockets to the wait
    // and lowers timeoutMs to when it needs to be driven again. True means there is work to do at
    // once, so do not wait.
    bool addToWait(SocketWait& sockets, long& timeoutMs);
    void stop();
    bool ended() const { return m_ended; }
    CURLcode result() const { return m_result; }
    // start, perform until the end, stop; the transfer's result.
    CURLcode run();
    // Ends the running transfer and closes every connection now (an FTP server hears QUIT);
    // the channel takes no more transfers.
    void shutdown() noexcept;

    const char* errorText() const { return m_errorBuffer; }

    // A streaming file that holds the running transfer registers how to end it; whoever needs
    // the channel next calls releaseStream() first.
    void holdStream(std::function<void()> release) { m_release = std::move(release); }
    void dropStream() { m_release = nullptr; }
    void releaseStream();

private:
    void askWaitHook();
    void abandon();
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent);

    TransferLimits m_limits;
    CurlEasy m_easy;
    CurlMulti m_multi;
    CurlList m_headers;
    CurlList m_commands;
    bool m_added = false;
    bool m_ended = false;
    bool m_abandonable = false;
    CURLcode m_result = CURLE_OK;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    std::function<void()> m_release;
    std::function<bool()> m_workPending;
    std::function<bool(CURLcode)> m_renewAfter;
    bool m_renewDue = false;
    WaitHook m_waitHook;
    std::chrono::steady_clock::time_point m_hookDue;
};
