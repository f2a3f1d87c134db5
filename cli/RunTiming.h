#pragma once

#include <chrono>
#include <string>

// The timing of one run of the update or status command for the benchmark: how long it ran and
// what share of that the window's thread spent in libcurl's network waits
// (net/NetworkWaitClock.h). Written only where the environment variable UPORMIVA_TIMING_FILE
// names a file, as one JSON object: {"blocked_share": 0.012345, "run_seconds": 4.567}.
class RunTiming
{
public:
    RunTiming(); // the run starts now
    // The object for the run so far.
    std::string json() const;
    // Writes json() to the file the environment names; the reason in text when that failed.
    // True when nothing was asked or the file was written.
    bool writeIfAsked(std::string& text) const;

private:
    std::chrono::steady_clock::time_point m_start;
    std::chrono::nanoseconds m_waitedBefore;
};
