/*
 * Keeps a set of lanes, each holding one connection and at most one step, and drives them without
 * a thread of its own. A PoolPhase hands out steps through assign, poll notices a step's end and
 * runs its continuation, and run stores whatever step that returns, so a chain of steps stays on
 * one lane. wait blocks until a task needs attention, and poll must follow it to take the result.
 * Logins use the same path, with loginEnded as their continuation. Own connections may carry a
 * unit of the host's budget, which goes back when the lane is retired or its login fails.
 */
#include "upload/ConnectionPool.h"

#include <algorithm>
#include <exception>

#include "base/FailureText.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/UploadReporter.h"

ConnectionPool::ConnectionPool(UploadReporter& reporter)
    : m_reporter(reporter)
{
}

ConnectionPool::~ConnectionPool()
{
    closeOwnLinks();
}

void ConnectionPool::addLink(FtpLink& link)
{
    auto lane = std::make_unique<Lane>();
    lane->link = &link;
    m_lanes.push_back(std::move(lane));
}

void ConnectionPool::addConnecting(std::unique_ptr<FtpLink> link, HostBudget::Lease unit)
{
    auto lane = std::make_unique<Lane>();
    lane->link = link.get();
    lane->owned = std::move(link);
    lane->unit = std::move(unit);
    lane->loggingIn = true;
    // The login's continuation keeps this reference, which stays valid when m_lanes grows because
    // the vector holds pointers to lanes, not the lanes themselves.
    Lane& added = *lane;
    m_lanes.push_back(std::move(lane));
    LaneStep login;
    login.task = added.link->beginLogin();
    login.then = [this, &added](LinkTask&) { return loginEnded(added); };
    run(added, std::move(login));
}

void ConnectionPool::closeOwnLinks() noexcept
{
    // Every goodbye goes out at once; a unit goes back only once its connection has ended, so a
    // host that counts connections never sees one too many.
    for (auto& lane : m_lanes) {
        // The step goes before its link is closed, so no continuation can run for it afterwards.
        lane->step = LaneStep();
        if (lane->owned)
            lane->owned->Close();
    }
    for (auto& lane : m_lanes)
        retire(*lane);
}

// The lane stays in m_lanes, marked refused, so callers may retire while looping over the lanes. A
// borrowed link is left open and usable; only its unit is given back.
void ConnectionPool::retire(Lane& lane) noexcept
{
    if (lane.owned) {
        lane.owned->Close();
        lane.owned.reset(); // waits for its goodbye on its worker
        lane.link = nullptr;
        lane.refused = true;
        lane.loggingIn = false;
    }
    lane.unit.giveBack();
}

// Gives up both the link and its unit, so the budget still counts the connection under its new
// holder. Null, with unit untouched, when no idle own link suits.
std::unique_ptr<FtpLink> ConnectionPool::takeFreeOwnLink(const std::function<bool(const FtpLink&)>& suits,
                                                         HostBudget::Lease& unit)
{
    for (auto lane = m_lanes.begin(); lane != m_lanes.end(); ++lane) {
        if ((*lane)->owned && !(*lane)->refused && !(*lane)->loggingIn && !(*lane)->step.task
            && suits(*(*lane)->owned)) {
            std::unique_ptr<FtpLink> link = std::move((*lane)->owned);
            unit = std::move((*lane)->unit);
            m_lanes.erase(lane);
            return link;
        }
    }
    return nullptr;
}

void ConnectionPool::setWaitHooks(const WaitHook& hook)
{
    for (auto& lane : m_lanes) {
        if (!lane->refused)
            lane->link->setWaitHook(hook);
    }
}

LaneStep ConnectionPool::loginEnded(Lane& lane)
{
    lane.loggingIn = false;
    try {
        lane.link->finishLogin();
    } catch (const std::exception& e) {
        lane.refused = true;
        lane.link->Close();
        if (m_refusal.empty())
            m_refusal = ::failureText(e);
        // One too many for the host lowers its budget for the rest of the run; any other
        // failure only loses this connection.
        const bool counted = static_cast<bool>(lane.unit);
        // With a unit, a "too many" answer is news only if it lowered the budget; without one,
        // every refusal is news.
        const bool tooMany = refusedAsTooMany(e);
        const bool lowered = tooMany ? lane.unit.refused() : false;
        lane.unit.giveBack();
        m_refusalNews = m_refusalNews || lowered || !tooMany || !counted;
    }
    // The report waits for the last login still under way, so one call covers the whole batch; the
    // refusal is then cleared for a later batch.
    const bool connecting = std::any_of(m_lanes.begin(), m_lanes.end(), [](const auto& other) {
        return other->loggingIn;
    });
    if (!connecting && !m_refusal.empty()) {
        if (m_refusalNews && !m_reporter.cancelRequested() && onRefused) {
            const auto have =
                std::count_if(m_lanes.begin(), m_lanes.end(), [](const auto& other) { return !other->refused; });
            onRefused(static_cast<std::size_t>(have), m_refusal);
        }
        m_refusal.clear();
        m_refusalNews = false;
    }
    return {};
}

void ConnectionPool::run(Lane& lane, LaneStep step)
{
    // A task refused before anything was sent has ended already: its phase judges it at once.
    while (step.task && step.task->ended()) {
        // Moved to a local first, because the continuation gets a reference to the task while step
        // is overwritten with its result.
        LaneStep ended = std::move(step);
        step = ended.then ? ended.then(*ended.task) : LaneStep();
    }
    lane.step = std::move(step);
}

// Continuations run inside this loop, so they must not add or remove lanes.
void ConnectionPool::poll()
{
    for (auto& lane : m_lanes) {
        if (lane->step.task && lane->step.task->poll()) {
            LaneStep ended = std::move(lane->step);
            lane->step = LaneStep();
            run(*lane, ended.then ? ended.then(*ended.task) : LaneStep());
        }
    }
}

void ConnectionPool::assign(PoolPhase& phase)
{
    for (auto& lane : m_lanes) {
        if (lane->step.task || lane->refused || lane->loggingIn)
            continue;
        if (lane->owned && lane->unit.asked()) {
            // Another site of the host waits for its first connection: this one goes back to it
            // rather than take the next step.
            retire(*lane);
            continue;
        }
        if (!lane->owned && betweenSteps)
            betweenSteps(*lane->link);
        LaneStep step = phase.next(*lane->link);
        // An empty step means the phase has nothing to hand out now, so the remaining lanes are
        // not asked.
        if (!step)
            return;
        run(*lane, std::move(step));
    }
}

bool ConnectionPool::running() const
{
    return std::any_of(m_lanes.begin(), m_lanes.end(), [](const auto& lane) { return lane->step.task != nullptr; });
}

bool ConnectionPool::sending() const
{
    return std::any_of(m_lanes.begin(), m_lanes.end(),
                       [](const auto& lane) { return lane->step.task != nullptr && lane->step.sending; });
}

std::uint64_t ConnectionPool::bytesOnTheWay() const
{
    std::uint64_t bytes = 0;
    for (const auto& lane : m_lanes) {
        if (lane->step.task != nullptr && lane->step.sending) {
            // Clamped at both ends: for a step of 1000 bytes, a count of -1 adds 0 and a count of
            // 1200 adds 1000.
            const std::int64_t sent = std::max<std::int64_t>(lane->step.task->bytesSent(), 0);
            bytes += std::min(static_cast<std::uint64_t>(sent), lane->step.bytes);
        }
    }
    return bytes;
}

bool ConnectionPool::hasFreeLink() const
{
    return std::any_of(m_lanes.begin(), m_lanes.end(), [](const auto& lane) {
        return !lane->step.task && !lane->refused && !lane->loggingIn;
    });
}

void ConnectionPool::wait()
{
    std::vector<LinkTask*> tasks;
    for (auto& lane : m_lanes) {
        if (lane->step.task)
            tasks.push_back(lane->step.task.get());
    }
    // With no task running it returns at once, since nothing could end the wait.
    if (!tasks.empty())
        LinkTask::waitForAny(tasks);
}
