/*
 * Counts a run's sites by state and fills the four totals into one translated line.
 */
#include "update/RunSummary.h"

#include <algorithm>

#include "base/Translation.h"

bool countsAsNotTried(SiteState state)
{
    return state == SiteState::NotTried || state == SiteState::Canceled;
}

std::string summaryLine(const RunResult& run)
{
    const auto count = [&](auto wanted) {
        return std::to_string(
            std::count_if(run.sites.begin(), run.sites.end(), [&](const SiteResult& site) { return wanted(site.state); }));
    };
    // A canceled site falls in the last count: states Updated, Failed, Canceled and NotTried give
    // 1 updated, 0 up to date, 1 failed, 2 not tried.
    return filled(translated("update", "Summary: %1 updated, %2 up to date, %3 failed, %4 not tried."),
                  {count([](SiteState s) { return s == SiteState::Updated; }),
                   count([](SiteState s) { return s == SiteState::UpToDate; }),
                   count([](SiteState s) { return s == SiteState::Failed; }), count(&countsAsNotTried)});
}
