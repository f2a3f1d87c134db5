/*
 * Table-driven checks of the status a run exits with. One test feeds exitStatusOf a bare outcome
 * and a cancel flag; the other builds a whole RunResult, with one entry per site state, for
 * checkExitStatusOf. Both loops share a single assertion between their rows, so SCOPED_TRACE adds
 * the row's label to a failure message.
 */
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
    // The cancel flag changes the result only for a failed run: Failed gives kExitFailed without
    // it and kExitCanceled with it, while Completed stays kExitCompleted either way.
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

// status: 0 when every site is up to date, 3 when one needs an update and none failed, 1 when
// any failed; a cancel is a cancel.
TEST(ExitStatus, OfAStatusCheckSaysWhetherAnUpdateIsDue)
{
    struct Case
    {
        const char* label;
        RunOutcome outcome;
        std::vector<SiteState> states;
        bool cancelRequested;
        ExitStatus status;
    };
    // The outcome alone cannot settle a check: the first two rows are both Completed, and only the
    // NeedsUpdate state turns kExitCompleted into kExitNeedsUpdate.
    const std::vector<Case> cases = {
        {"every site up to date", RunOutcome::Completed, {SiteState::UpToDate, SiteState::UpToDate}, false,
         kExitCompleted},
        {"one needs an update", RunOutcome::Completed, {SiteState::UpToDate, SiteState::NeedsUpdate}, false,
         kExitNeedsUpdate},
        {"one failed, one needs an update", RunOutcome::Failed, {SiteState::Failed, SiteState::NeedsUpdate}, false,
         kExitFailed},
        {"no latest release", RunOutcome::Failed, {SiteState::NotTried}, false, kExitFailed},
        {"canceled after one needing an update", RunOutcome::Canceled, {SiteState::NeedsUpdate, SiteState::NotTried},
         true, kExitCanceled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunResult check;
        check.outcome = c.outcome;
        // The site pointer is null, so checkExitStatusOf has to decide without looking into the
        // site itself.
        for (SiteState state : c.states)
            check.sites.push_back(SiteResult{nullptr, state, std::nullopt, {}, std::nullopt});
        EXPECT_EQ(checkExitStatusOf(check, c.cancelRequested), c.status);
    }
}

} // namespace
