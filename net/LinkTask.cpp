/*
 * Runs one link operation as a sequence of attempts on a TransferChannel: each is started, polled
 * until its transfer is over, then either repeated or judged into a LinkFailure. poll() makes all
 * these moves, and finish() only repeats it with waits between. Once a task has ended, further
 * polls change nothing. A refused task is created already ended and has no channel.
 */
#include "net/LinkTask.h"

#include "base/SocketWait.h"

#include "net/TransferChannel.h"
#include "net/TransferError.h"

LinkTask::LinkTask(std::shared_ptr<TransferChannel> channel, Steps steps)
    : m_channel(std::move(channel))
    , m_steps(std::move(steps))
{
    begin(0);
}

std::unique_ptr<LinkTask> LinkTask::refused(LinkFailure failure)
{
    std::unique_ptr<LinkTask> task(new LinkTask());
    if (!failure.failed())
        failure = LinkFailure::ours(-1); // a refusal is always a failure
    task->end(std::move(failure));
    return task;
}

std::unique_ptr<LinkTask> LinkTask::begin(std::shared_ptr<TransferChannel> channel, Steps steps,
                                           std::function<void(const LinkFailure&)> noteFailure)
{
    // The old judge is moved into the capture before the assignment replaces it. noteFailure is
    // copied, because the catch below still calls it.
    steps.judge = [judge = std::move(steps.judge), noteFailure](CURLcode result, LinkTask& task) {
        LinkFailure failure = judge(result, task);
        if (failure.failed())
            noteFailure(failure);
        return failure;
    };
    try {
        return std::make_unique<LinkTask>(std::move(channel), std::move(steps));
    } catch (const TransferError& e) {
        const LinkFailure failure = LinkFailure::of(e);
        noteFailure(failure);
        return refused(failure);
    }
}

std::function<void(int)> LinkTask::eachAttempt(TransferChannel& channel, std::function<void()> prepare,
                                               std::function<void(CURL*)> configure)
{
    return [channel = &channel, prepare = std::move(prepare), configure = std::move(configure)](int attempt) {
        prepare();
        if (attempt > 0)
            curl_easy_setopt(channel->easy(), CURLOPT_FRESH_CONNECT, 1L);
        configure(channel->easy());
    };
}

LinkTask::~LinkTask()
{
    if (m_channel && !m_ended)
        m_channel->stop();
}

void LinkTask::begin(int attempt)
{
    m_attempt = attempt;
    m_steps.start(attempt);
    m_channel->start();
}

void LinkTask::end(LinkFailure failure)
{
    m_ended = true;
    m_failure = std::move(failure);
}

std::int64_t LinkTask::bytesSent() const
{
    return m_channel ? m_channel->bytesSent() : 0;
}

bool LinkTask::poll()
{
    if (m_ended)
        return true;
    if (!m_channel->perform())
        return false;
    m_result = m_channel->result();
    // The result is read before the stop, and the stop comes before goAgain, so a further attempt
    // starts on a stopped channel.
    m_channel->stop();
    try {
        // With mostAttempts 2, attempt 0 may be repeated (1 < 2), but attempt 1 is judged without
        // asking goAgain (2 < 2 is false).
        if (m_attempt + 1 < m_steps.mostAttempts && m_steps.goAgain && m_steps.goAgain(m_result)) {
            begin(m_attempt + 1);
            return false;
        }
        end(m_steps.judge(m_result, *this));
    } catch (const TransferError& e) {
        end(LinkFailure::of(e));
    } catch (...) {
        end(LinkFailure::ours(-1));
    }
    return true;
}

const LinkFailure& LinkTask::finish()
{
    // A refused task leaves this loop at once, so its null channel is never waited on.
    while (!poll())
        m_channel->wait();
    return m_failure;
}

void LinkTask::waitForAny(const std::vector<LinkTask*>& tasks)
{
    SocketWait sockets;
    long timeoutMs = 1000;
    for (LinkTask* task : tasks) {
        if (task == nullptr || task->m_ended || !task->m_channel)
            continue;
        // True ends the call without waiting, and the later tasks are not asked.
        if (task->m_channel->addToWait(sockets, timeoutMs))
            return;
    }
    // Without a socket to watch (libcurl between two steps of its own), the time-out alone.
    sockets.wait(timeoutMs);
}
