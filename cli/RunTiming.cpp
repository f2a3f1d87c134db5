/*
 * Measures a run as the difference between two readings of a clock and of the network wait total,
 * the first taken by the constructor and the second by json(). writeIfAsked puts that object into
 * the file the environment names, replacing what was there.
 */
#include "cli/RunTiming.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/NetworkWaitClock.h"

RunTiming::RunTiming()
    : m_start(std::chrono::steady_clock::now())
    , m_waitedBefore(NetworkWaitClock::total())
{
}

std::string RunTiming::json() const
{
    const double run = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    const double waited = std::chrono::duration<double>(NetworkWaitClock::total() - m_waitedBefore).count();
    // A run of 4 s with 1 s of waiting gives 0.25. A run of zero length gives 0 instead of a
    // division by zero, and the share is capped at 1.
    const double share = run > 0 && waited > 0 ? std::min(1.0, waited / run) : 0.0;
    // to_chars: a point whatever the locale says, as JSON wants.
    const auto fixed = [](double value, int digits) {
        char number[32];
        const auto written = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, digits);
        // to_chars writes no terminating zero, so the end it returns sets the length.
        return std::string(number, written.ptr);
    };
    return "{\"blocked_share\": " + fixed(share, 6) + ", \"run_seconds\": " + fixed(run, 3) + "}\n";
}

bool RunTiming::writeIfAsked(std::string& text) const
{
    const char* path = std::getenv("UPORMIVA_TIMING_FILE");
    if (path == nullptr || path[0] == '\0')
        return true;
    const std::string object = json();
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        text = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fputs(object.c_str(), file) >= 0;
    // Kept now, since fclose may change errno before the message is built.
    const int writeError = errno;
    // fclose comes first in the condition so that the file is closed even after a failed write. It
    // also flushes the buffer, so a full disk may show only here.
    if (std::fclose(file) != 0 || !written) {
        text = std::string(path) + ": " + std::strerror(written ? errno : writeError);
        return false;
    }
    return true;
}
