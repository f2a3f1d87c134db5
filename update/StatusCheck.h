#pragma once

#include <string>
#include <vector>

#include "update/UpdateRun.h"

// A dry run: every site is reached and its version.txt read and judged exactly as a mode-0 update
// does it, reported the same way, but nothing is uploaded and the package is never fetched. Each
// site ends UpToDate, NeedsUpdate or Failed; a failed site does not end the check. Raises only
// when the transfer session cannot be opened. refuseLogin, sitesAtOnce: as for an update
// (RunOptions).
RunResult checkSites(ProgressReporter& progress, const std::vector<CSiteInfo*>& sites, const std::string& releaseUrl,
                     const LoginRefusal& refuseLogin = {}, const TrustCommand& trustCommand = {},
                     int sitesAtOnce = 1);
// The same with every option of a run; keepGoing is always on.
RunResult checkSites(ProgressReporter& progress, const std::vector<CSiteInfo*>& sites, const std::string& releaseUrl,
                     RunOptions options);
