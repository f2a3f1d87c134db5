/*
 * Checks that localProcess tells a running process from an ended one, and that machine and boot
 * have usable names. The first test forks two children that end at once and reaps only one, to
 * have both a zombie and a freed number to ask about.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/LocalProcesses.h"

// What the system says of a process number: only one that exists and has not ended runs, and
// its start tells it from a later process given the same number.
TEST(LocalProcesses, OnlyAProcessThatHasNotEndedRuns)
{
    // _exit ends the child without running the exit handlers it shares with the test program.
    const pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    const pid_t reaped = ::fork();
    if (reaped == 0)
        ::_exit(0);
    ::waitpid(reaped, nullptr, 0);
    // The child may still be ending, so up to 5 seconds (500 times 10 ms) are allowed.
    for (int i = 0; i < 500 && localProcess(zombie).runs; ++i) // not reaped until the end
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    struct Case
    {
        const char* what;
        long pid;
        bool runs;
    };
    const Case cases[] = {
        {"this process", currentProcessId(), true},
        {"its parent", static_cast<long>(::getppid()), true},
        {"a child that has ended, not yet reaped by its parent", static_cast<long>(zombie), false},
        {"a child that has ended and was reaped", static_cast<long>(reaped), false},
        {"a number beyond any process's, which cast would be 1", 4294967297L, false},
        {"no number", 0, false},
        {"a negative number, a process group to kill", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(localProcess(c.pid).runs, c.runs);
    }
    ::waitpid(zombie, nullptr, 0);

    const LocalProcess self = localProcess(currentProcessId());
    EXPECT_GT(self.started, 0u);
    // Equal is accepted, as both may start within one step of the clock.
    EXPECT_GE(self.started, localProcess(::getppid()).started) << "started after its parent";
}

TEST(LocalProcesses, NamesThisMachineAndThisBoot)
{
    EXPECT_FALSE(localMachineName().empty());
    const std::string boot = currentBootId();
    EXPECT_EQ(boot.size(), 32u) << boot;
    EXPECT_EQ(boot.find_first_not_of("0123456789abcdef"), std::string::npos) << boot;
    // A second call must agree, or comparing boots would mean nothing.
    EXPECT_EQ(currentBootId(), boot);
}
