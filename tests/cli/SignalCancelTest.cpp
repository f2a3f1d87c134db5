/*
 * Raises real signals in the test process to check three things: the first only sets a request
 * while a SignalCancel lives, its end restores the earlier handler, and a second signal kills the
 * process.
 */
#include "cli/SignalCancel.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

volatile std::sig_atomic_t s_earlierHandlerRan = 0;

void earlierHandler(int)
{
    s_earlierHandlerRan = 1;
}

TEST(SignalCancel, FirstSignalOnlyRequestsCancel)
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        SignalCancel cancel;
        EXPECT_FALSE(SignalCancel::requested());
        std::raise(signalNumber);
        EXPECT_TRUE(SignalCancel::requested());
        EXPECT_EQ(SignalCancel::flag(), 1);
    }
}

TEST(SignalCancel, EndPutsTheEarlierHandlerBack)
{
    struct sigaction earlier {};
    earlier.sa_handler = &earlierHandler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction saved {};
    // saved keeps the action the process had for SIGINT, so the sigaction call further down can
    // put it back.
    sigaction(SIGINT, &earlier, &saved);
    {
        SignalCancel cancel;
        std::raise(SIGINT);
        EXPECT_EQ(s_earlierHandlerRan, 0);
    }
    std::raise(SIGINT);
    EXPECT_EQ(s_earlierHandlerRan, 1);
    sigaction(SIGINT, &saved, nullptr);

    SignalCancel again;
    EXPECT_FALSE(SignalCancel::requested()) << "a new watch starts without a request";
}

TEST(SignalCancelDeathTest, SecondSignalEndsAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        // The child reaches exit(0) only if the second raise returns, and a normal exit does not
        // match KilledBySignal.
        EXPECT_EXIT(
            {
                SignalCancel cancel;
                std::raise(signalNumber);
                std::raise(signalNumber);
                std::exit(0);
            },
            testing::KilledBySignal(signalNumber), "");
    }
}

} // namespace
