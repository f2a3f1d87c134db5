#pragma once

#include <cstdint>
#include <string>

// The processes of this machine as its system tells them: this one, and whether another still
// runs and is the one that was seen before (a process number is used again once its process has
// ended, and a machine started anew begins its numbers again).

// This machine's name; "localhost" where the system gives none.
std::string localMachineName();
long currentProcessId();
// This boot of the machine, in lower-case hex digits; empty where the system does not tell it.
std::string currentBootId();

struct LocalProcess
{
    // It exists and has not ended: a zombie (ended, its parent has not reaped it) does not run.
    // One that is not ours to signal runs too.
    bool runs = false;
    // When it started, in clock ticks after boot; 0 where the system does not tell.
    std::uint64_t started = 0;
};

// The process with that number now; one outside the numbers a process can have never runs.
LocalProcess localProcess(long pid);
