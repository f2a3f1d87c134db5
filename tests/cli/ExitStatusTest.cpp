#include "cli/ExitStatus.h"

#include <gtest/gtest.h>

namespace {

TEST(ExitStatus, ComesFromHowTheRunEnded)
{
    struct Case
    {
        const char* label;
        RunOutcome outcome;
        bool cancelRequested;
        ExitStatus status;
    };
    const Case cases[] = {
        {"completed", RunOutcome::Completed, false, kExitCompleted},
        {"completed although a cancel came too late", RunOutcome::Completed, true, kExitCompleted},
        {"canceled", RunOutcome::Canceled, true, kExitCanceled},
        {"failed", RunOutcome::Failed, false, kExitFailed},
        {"failed after the user asked to stop", RunOutcome::Failed, true, kExitCanceled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(exitStatusOf(c.outcome, c.cancelRequested), c.status);
    }
}

} // namespace
