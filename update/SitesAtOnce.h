#pragma once

#include <cstddef>
#include <vector>

#include "update/RunSteps.h"
#include "update/UpdateRun.h"

class CSiteInfo;

// How several sites at once ended, for the run's frame to end the run by.
enum class SitesAtOnceEnd {
    Completed,        // every site updated, up to date or checked
    Failed,           // a site failed and was reported
    Canceled,         // Cancel stopped the run: the frame says so
    CanceledInUpload, // Cancel stopped an upload, which said so itself
};

// The sites of a run, up to atOnce of them at a time. One at a time, each runs on the run's
// thread in turn, its log going out as it comes. Above one, each runs on a thread of its own
// (update/SiteWorker.h), from the run's thread, which alone shows anything: it sits in a loop that
// pumps the view (Cancel is seen at once) and runs what the workers hand over (update/RunHandoff.h).
// One site at a time holds the log, the first of the run's order whose block is not yet whole;
// its lines go out as they come, the lines of the others are kept and follow whole as soon as the
// log is theirs, so every block stays together and the blocks come in the run's order. A box of
// a site that does not hold the log names it (ProgressView::showSiteError); with --verbose its
// operations carry its name. Without options.keepGoing the first failure starts no further site;
// the sites going finish theirs. result.sites gets each site's result in place. What a site
// learns of its host (run.hosts, upload/HostKnowledge.h) holds for every other site of that host,
// those beside it included.
SitesAtOnceEnd visitSitesAtOnce(RunContext& run, const std::vector<CSiteInfo*>& sites, const RunOptions& options,
                                const SiteVisit& visit, RunResult& result, std::size_t atOnce);
