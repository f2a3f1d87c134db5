#include "net/LinkTask.h"

#include <sys/select.h>

#include "net/TransferChannel.h"
#include "net/TransferError.h"

LinkTask::LinkTask(std::shared_ptr<TransferChannel> channel, Steps steps)
    : m_channel(std::move(channel))
    , m_steps(std::move(steps))
{
    begin(0);
}

std::unique_ptr<LinkTask> LinkTask::refused(long code)
{
    std::unique_ptr<LinkTask> task(new LinkTask());
    task->end(code != 0 ? code : -1);
    return task;
}

std::unique_ptr<LinkTask> LinkTask::begin(std::shared_ptr<TransferChannel> channel, Steps steps,
                                           std::function<void(long)> noteFailure)
{
    steps.judge = [judge = std::move(steps.judge), noteFailure](CURLcode result, LinkTask& task) {
        const long code = judge(result, task);
        if (code != 0)
            noteFailure(code);
        return code;
    };
    try {
        return std::make_unique<LinkTask>(std::move(channel), std::move(steps));
    } catch (const TransferError& e) {
        noteFailure(e.code());
        return refused(e.code());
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

void LinkTask::end(long code)
{
    m_ended = true;
    m_code = code;
}

bool LinkTask::poll()
{
    if (m_ended)
        return true;
    if (!m_channel->perform())
        return false;
    m_result = m_channel->result();
    m_channel->stop();
    try {
        if (m_attempt + 1 < m_steps.mostAttempts && m_steps.goAgain && m_steps.goAgain(m_result)) {
            begin(m_attempt + 1);
            return false;
        }
        end(m_steps.judge(m_result, *this));
    } catch (const TransferError& e) {
        end(e.code() != 0 ? e.code() : -1);
    } catch (...) {
        end(-1);
    }
    return true;
}

long LinkTask::finish()
{
    while (!poll())
        m_channel->wait();
    return m_code;
}

void LinkTask::waitForAny(const std::vector<LinkTask*>& tasks)
{
    fd_set read, write, error;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&error);
    int maxFd = -1;
    long timeoutMs = 1000;
    for (LinkTask* task : tasks) {
        if (task == nullptr || task->m_ended || !task->m_channel)
            continue;
        if (task->m_channel->addToWait(read, write, error, maxFd, timeoutMs))
            return;
    }
    if (timeoutMs <= 0)
        return;
    timeval timeout{timeoutMs / 1000, static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
    // Without a socket to watch (libcurl between two steps of its own), the time-out alone.
    select(maxFd + 1, maxFd >= 0 ? &read : nullptr, maxFd >= 0 ? &write : nullptr, maxFd >= 0 ? &error : nullptr,
           &timeout);
}
