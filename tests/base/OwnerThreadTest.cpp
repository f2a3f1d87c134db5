#include <gtest/gtest.h>

#include <thread>

#include "base/OwnerThread.h"

#ifndef NDEBUG

namespace {

// Runs body on a thread of its own and waits for it.
template <typename Body>
void onAnotherThread(Body body)
{
    std::thread other(body);
    other.join();
}

} // namespace

// An owner-only call from a thread that does not own the object stops the program, naming it;
// the owner's own calls, and the new owner's after a move or a hand-over, go on.
TEST(OwnerThreadDeathTest, AnotherThreadsCallStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OwnerThread owner;
    owner.assertOwner();
    EXPECT_DEATH(onAnotherThread([&] { owner.assertOwner("a look at the channel"); }),
                 "a look at the channel on a thread that does not own it");
}

TEST(OwnerThreadDeathTest, AMoveTakesTheOldOwnerOut)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OwnerThread moved;
    std::thread next([] {});
    moved.moveTo(next.get_id());
    next.join();
    EXPECT_DEATH(moved.assertOwner(), "on a thread that does not own it");
}

TEST(OwnerThreadDeathTest, AHandOverBelongsToWhoeverTakesItOver)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OwnerThread handed;
    handed.handOver();
    EXPECT_DEATH(handed.assertOwner(), "on a thread that does not own it"); // in transit: nobody's
    onAnotherThread([&] {
        handed.takeOver();
        handed.assertOwner();
    });
    EXPECT_DEATH(handed.assertOwner(), "on a thread that does not own it");
    EXPECT_DEATH(OwnerThread().takeOver(), "a take-over of what was not handed over");
}

#endif
