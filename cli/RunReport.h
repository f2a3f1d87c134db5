#pragma once

#include <string>
#include <vector>

#include "update/UpdateRun.h"

// The command line's own lines about a run, from what the run returned (never from its log).

// Whether an update is worth a word to someone who asked for quiet: a site was updated, failed
// or not tried.
bool somethingHappened(const RunResult& run);

// "Summary: 2 updated, 1 up to date, 1 failed, 0 not tried." and, when there are any, a line
// naming the sites that were updated, one line for each site that failed with its error line
// ("Failed: NAME: Error: ..."), and one naming those not tried. A site whose upload a cancel
// stopped was not updated: it counts as not tried. Without namesFailures no "Failed:" line: the
// quiet report named each failed site with its error already.
std::vector<std::string> summaryLines(const RunResult& run, bool namesFailures = true);

// A status check, one line per site, fields separated by tabs: name, installed version or the
// error line that says why it could not be read, latest version, state. When no site could be
// checked, the release source's error line comes first. quiet: only the sites that are not up to
// date.
std::vector<std::string> statusLines(const RunResult& check, bool quiet);

// How a site's state is named, in the lines and in the JSON document.
// The words of the status lines and of --json: a script reads them, so they are never translated.
std::string stateName(SiteState state);
