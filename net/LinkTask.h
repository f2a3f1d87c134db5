#pragma once

#include <cstdint>
#include <curl/curl.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/LinkFailure.h"

class TransferChannel;

// One operation of a link, started without waiting for its end, so that one thread can drive the
// operations of several links at once (see waitForAny); the network work itself runs on each
// link's worker thread (net/TransferChannel.h), and the task is judged on the driving thread
// once it has ended. The link's channel serves only this task until it has ended, and the link
// must outlive it.
class LinkTask
{
public:
    struct Steps
    {
        // Prepares the channel for an attempt (0, then 1 on a fresh connection, ...); may raise.
        std::function<void(int attempt)> start;
        // After an attempt: whether to make another one (the server had dropped the connection
        // libcurl took up again, or the operation has another way). Empty: never.
        std::function<bool(CURLcode)> goAgain;
        // How many attempts at most: an operation with several ways to ask tries them in turn.
        int mostAttempts = 2;
        // The operation's failure from the transfer's result and what the server said: none when
        // it succeeded. May set value and text.
        std::function<LinkFailure(CURLcode, LinkTask&)> judge;
    };

    // Starts the first attempt; raises TransferError when it cannot even start.
    LinkTask(std::shared_ptr<TransferChannel> channel, Steps steps);
    // An operation refused before anything was sent (an unusable name, a closed link).
    static std::unique_ptr<LinkTask> refused(LinkFailure failure);
    // A link's task as the links make them: each failure goes to noteFailure too, and a task
    // that cannot even start is refused with why. Raises nothing.
    static std::unique_ptr<LinkTask> begin(std::shared_ptr<TransferChannel> channel, Steps steps,
                                           std::function<void(const LinkFailure&)> noteFailure);
    // The start of each attempt of a link's transfer: prepare the channel, from the second attempt
    // on a fresh connection, then configure the transfer.
    static std::function<void(int)> eachAttempt(TransferChannel& channel, std::function<void()> prepare,
                                                std::function<void(CURL*)> configure);
    ~LinkTask(); // a transfer still running is stopped, its connection closed
    LinkTask(const LinkTask&) = delete;
    LinkTask& operator=(const LinkTask&) = delete;

    bool poll(); // drives the transfer a step; true once the operation has ended
    // Waits for the end, asking the wait hook as every transfer does; the failure, if any.
    const LinkFailure& finish();
    bool ended() const { return m_ended; }
    const LinkFailure& failure() const { return m_failure; } // none: succeeded
    bool succeeded() const { return m_ended && !m_failure.failed(); }
    // The transfer was lost on the way (abandoned, or the connection broke): the link logs in
    // again for its next operation.
    CURLcode result() const { return m_result; }
    int attempt() const { return m_attempt; }
    // The bytes an upload has sent so far in its current attempt (libcurl's count): for a view of
    // its progress while it runs. Safe to ask at any time; 0 for a task without a transfer.
    std::int64_t bytesSent() const;

    std::int64_t value = -1; // what the operation found out: an entry's existence (1/0), a size
    std::string text;        // the server's words on a failure, when the operation keeps them

    // Waits until one of the running tasks has something to do (its worker has ended or posted
    // work), at most as long as their wait hooks allow (100 ms), and never longer than a second.
    static void waitForAny(const std::vector<LinkTask*>& tasks);

private:
    LinkTask() = default;
    void end(LinkFailure failure);
    void begin(int attempt);

    std::shared_ptr<TransferChannel> m_channel;
    Steps m_steps;
    int m_attempt = 0;
    bool m_ended = false;
    LinkFailure m_failure;
    CURLcode m_result = CURLE_OK;
};
