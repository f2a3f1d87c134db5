#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "update/RunHandoff.h"

namespace {

constexpr std::chrono::milliseconds kWait{10};

// Drains until done() or a bounded number of rounds, keeping what each drain raised.
template <typename Done>
std::vector<std::string> drainUntil(RunHandoff& handoff, Done done)
{
    std::vector<std::string> raised;
    for (int round = 0; round < 500 && !done(); ++round) {
        try {
            handoff.drain(kWait);
        } catch (const std::runtime_error& failure) {
            raised.emplace_back(failure.what());
        }
    }
    return raised;
}

} // namespace

// A posted task that throws ahead of a site's word that it has ended: the word still arrives, so
// the run does not wait for ever, and the drain raises the first throw once the queue is done.
TEST(RunHandoff, AThrowingPostStopsNoTaskBehindIt)
{
    RunHandoff handoff;
    bool finished = false;
    int ran = 0;
    handoff.post([&] { ++ran, throw std::runtime_error("first"); });
    handoff.post([&] { ++ran, throw std::runtime_error("second"); });
    handoff.post([&] { ++ran, finished = true; });

    try {
        handoff.drain(kWait);
        ADD_FAILURE() << "the drain raised nothing";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "first");
    }
    EXPECT_EQ(ran, 3);
    EXPECT_TRUE(finished);
    EXPECT_NO_THROW(handoff.drain(kWait)); // nothing is left to raise
}

// A worker that waits for its answer behind a throwing post gets it; a call's own throw goes to
// its worker, never to the drain.
TEST(RunHandoff, ACallBehindAThrowingPostIsAnswered)
{
    RunHandoff handoff;
    bool answered = false;
    std::string callRaised;
    bool done = false;
    std::atomic<bool> calling{false};
    std::thread worker([&] {
        handoff.post([] { throw std::runtime_error("posted"); });
        calling = true;
        handoff.call([&] { answered = true; });
        try {
            handoff.call([] { throw std::runtime_error("called"); });
        } catch (const std::runtime_error& failure) {
            callRaised = failure.what();
        }
        handoff.post([&] { done = true; });
    });

    // The call's task joins the throwing post in one drain (it is queued within the pause).
    for (int round = 0; round < 500 && !calling; ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<std::string> raised = drainUntil(handoff, [&] { return done; });
    worker.join();

    EXPECT_TRUE(answered);
    EXPECT_EQ(callRaised, "called");
    EXPECT_EQ(raised, std::vector<std::string>{"posted"});
    EXPECT_TRUE(done);
}
