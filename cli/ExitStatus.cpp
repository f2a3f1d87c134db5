/*
 * Maps how a run ended to the process's exit number; a status check starts from the same mapping
 * and refines only its success.
 */
#include "cli/ExitStatus.h"

#include <algorithm>

ExitStatus exitStatusOf(RunOutcome outcome, bool cancelRequested)
{
    switch (outcome) {
    case RunOutcome::Completed:
        return kExitCompleted;
    case RunOutcome::Canceled:
        return kExitCanceled;
    case RunOutcome::Failed:
        break;
    }
    // Only a failed run gets here: one that completed despite a late cancel has already answered
    // 0.
    return cancelRequested ? kExitCanceled : kExitFailed;
}

ExitStatus checkExitStatusOf(const RunResult& check, bool cancelRequested)
{
    const ExitStatus status = exitStatusOf(check.outcome, cancelRequested);
    const bool needsUpdate = std::any_of(check.sites.begin(), check.sites.end(),
                                         [](const SiteResult& site) { return site.state == SiteState::NeedsUpdate; });
    return status == kExitCompleted && needsUpdate ? kExitNeedsUpdate : status;
}
