#pragma once

#include <string>
#include <vector>

class CSiteInfo;
class ProgressReporter;

// How a run ended. Callers decide by this, never by the texts the run has shown.
enum class RunOutcome {
    Completed, // every site handled: updated, or already up to date
    Canceled,  // Cancel seen before a site, during an upload or while waiting for a server
    Failed,    // reported, and the run ended at that point
};

// The whole update of the chosen sites, reported through progress. sites are borrowed, in list
// order; mode 0 updates only sites older than the latest release, any other value every site.
// releaseUrl is the release folder address (see release/ReleaseAddress.h). Raises only when the
// transfer session cannot be opened.
RunOutcome RunUpdate(ProgressReporter& progress, const std::vector<CSiteInfo*>& sites, int mode,
                     const std::string& releaseUrl);
