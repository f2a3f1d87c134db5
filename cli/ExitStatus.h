#pragma once

#include "update/UpdateRun.h"

// The command line's exit statuses.
enum ExitStatus : int {
    kExitCompleted = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitNeedsUpdate = 3, // status: a site needs an update and none failed
    kExitCanceled = 130,  // as a shell reports a program ended by Ctrl-C
};

// The status of an update from how the run ended. A cancel that was asked for while the run went
// on to fail still counts as canceled: the user stopped it.
ExitStatus exitStatusOf(RunOutcome outcome, bool cancelRequested);

// The status of a status check: as for an update, but a check in which every site was read and
// at least one needs an update is kExitNeedsUpdate.
ExitStatus checkExitStatusOf(const RunResult& check, bool cancelRequested);
