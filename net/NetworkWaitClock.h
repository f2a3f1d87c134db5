#pragma once

#include <chrono>

// How long the window's thread has spent inside libcurl calls that can wait for the network
// (a transfer it drives itself, libcurl's poll, closing connections, and waiting for a
// connection's worker to let go of one or to say goodbye), added up for the whole
// process: the share of a run in which the windows could not repaint on their own. Only the
// thread marked as the window's counts; the workers of the connections never do. The total is
// one atomic, so any thread may read it.
class NetworkWaitClock
{
public:
    // The calling thread is the window's thread (the programs' main functions say so).
    static void markWindowThread() noexcept;
    static bool onWindowThread() noexcept;
    static std::chrono::nanoseconds total() noexcept;

    // Counts its lifetime on the window's thread; nested spans count once.
    class Span
    {
    public:
        Span() noexcept;
        ~Span();
        Span(const Span&) = delete;
        Span& operator=(const Span&) = delete;
    };

    // Inside a span, a stretch that is not a network wait (the wait hook that libcurl's progress
    // callback calls, which repaints the windows): not counted.
    class Outside
    {
    public:
        Outside() noexcept;
        ~Outside();
        Outside(const Outside&) = delete;
        Outside& operator=(const Outside&) = delete;

    private:
        int m_depth;
    };
};
