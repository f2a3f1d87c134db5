#include "cli/ExitStatus.h"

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
    return cancelRequested ? kExitCanceled : kExitFailed;
}
