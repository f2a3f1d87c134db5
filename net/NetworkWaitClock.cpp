/*
 * Adds up, in one process-wide atomic, the time the marked thread spends inside Span objects, less
 * the stretches covered by an Outside. Depth and start time are kept per thread, so nested spans
 * need no locking, and a running stretch reaches the total only when it closes.
 */
#include "net/NetworkWaitClock.h"

#include <atomic>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

std::atomic<long long> g_totalNs{0};
// The default id matches no running thread, so nothing is counted until markWindowThread is
// called.
std::atomic<std::thread::id> g_windowThread{};

// The spans of this thread: how deep, and since when the outermost counts.
thread_local int t_depth = 0;
thread_local Clock::time_point t_since;

void addSince() noexcept
{
    if (NetworkWaitClock::onWindowThread())
        g_totalNs.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t_since).count(),
                            std::memory_order_relaxed);
}
} // namespace

void NetworkWaitClock::markWindowThread() noexcept
{
    g_windowThread.store(std::this_thread::get_id());
}

bool NetworkWaitClock::onWindowThread() noexcept
{
    return g_windowThread.load() == std::this_thread::get_id();
}

std::chrono::nanoseconds NetworkWaitClock::total() noexcept
{
    return std::chrono::nanoseconds(g_totalNs.load(std::memory_order_relaxed));
}

NetworkWaitClock::Span::Span() noexcept
{
    if (t_depth++ == 0)
        t_since = Clock::now();
}

NetworkWaitClock::Span::~Span()
{
    if (--t_depth == 0)
        addSince();
}

NetworkWaitClock::Outside::Outside() noexcept
    : m_depth(t_depth)
{
    // For a Span from 0 to 100 ms with an Outside from 40 to 70, this adds 40, and the Span's end
    // adds the other 30.
    if (m_depth > 0)
        addSince();
    // At depth zero, a Span opened inside this stretch counts as an outermost one again.
    t_depth = 0;
}

NetworkWaitClock::Outside::~Outside()
{
    t_depth = m_depth;
    if (m_depth > 0)
        t_since = Clock::now();
}
