#pragma once

#include <string>

#include "update/UpdateRun.h"

// The one line that sums up a run, from what the run returned: "Summary: 2 updated, 1 up to date,
// 1 failed, 0 not tried." The command line prints it after an update and the progress window
// ends its log and its last box with it. A site whose upload a cancel stopped was not updated: it
// counts as not tried.
std::string summaryLine(const RunResult& run);

// Whether a site's state counts as not tried in the summary: not reached, or its upload canceled.
bool countsAsNotTried(SiteState state);
