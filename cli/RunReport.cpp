/*
 * Turns a finished run or status check into lines of text for the command line. The summary groups
 * sites by how they ended, while the status lines give one tab-separated row per site. The state
 * words come from one function, which the JSON output uses too.
 */
#include "cli/RunReport.h"

#include "base/Translation.h"

#include <algorithm>

#include "sites/CSiteInfo.h"
#include "update/RunSummary.h"

namespace {

// Names of the sites whose state passes wanted, joined as "a, b"; empty when none does, which lets
// callers leave out the whole line.
std::string joinedNames(const RunResult& run, bool (*wanted)(SiteState))
{
    std::string names;
    for (const SiteResult& site : run.sites) {
        if (!wanted(site.state))
            continue;
        if (!names.empty())
            names += ", ";
        names += site.site->m_strName;
    }
    return names;
}

bool failed(SiteState state)
{
    return state == SiteState::Failed;
}

bool notTried(SiteState state)
{
    return countsAsNotTried(state);
}

} // namespace

// Sites that are up to date or only need an update do not count, so a run with nothing else
// answers false.
bool somethingHappened(const RunResult& run)
{
    return std::any_of(run.sites.begin(), run.sites.end(), [](const SiteResult& site) {
        return site.state == SiteState::Updated || failed(site.state) || notTried(site.state);
    });
}

std::vector<std::string> summaryLines(const RunResult& run, bool namesFailures)
{
    std::vector<std::string> lines{summaryLine(run)};
    if (const std::string names = joinedNames(run, [](SiteState s) { return s == SiteState::Updated; }); !names.empty())
        lines.push_back(filled(translated("cli", "Updated: %1"), {names}));
    // Failures get a line each instead of a joined list, since each carries its own error; a site
    // without one is named alone.
    for (const SiteResult& site : run.sites) {
        if (namesFailures && failed(site.state))
            lines.push_back(filled(translated("cli", "Failed: %1"),
                                   {site.error.empty() ? site.site->m_strName : site.site->m_strName + ": " + site.error}));
    }
    if (const std::string names = joinedNames(run, &notTried); !names.empty())
        lines.push_back(filled(translated("cli", "Not tried: %1"), {names}));
    return lines;
}

std::vector<std::string> statusLines(const RunResult& check, bool quiet)
{
    std::vector<std::string> lines;
    // The check's own error comes first, in quiet mode too, since quiet only drops rows of sites
    // that are up to date.
    if (!check.error.empty())
        lines.push_back(check.error);
    for (const SiteResult& site : check.sites) {
        if (quiet && site.state == SiteState::UpToDate)
            continue;
        // The second field holds the error or the installed version. With neither it is empty but
        // its tab stays, so a row reads name, found, latest, state, as in "blog", "1.2", "1.3",
        // "needs update".
        const std::string found = site.state == SiteState::Failed ? site.error : site.installed.value_or(std::string());
        lines.push_back(site.site->m_strName + "\t" + found + "\t" + check.latestVersion + "\t" + stateName(site.state));
    }
    return lines;
}

std::string stateName(SiteState state)
{
    // There is no default case, so a compiler can warn when a new state is not handled here.
    switch (state) {
    case SiteState::UpToDate:
        return "up to date";
    case SiteState::NeedsUpdate:
        return "needs update";
    case SiteState::Updated:
        return "updated";
    case SiteState::Failed:
        return "failed";
    case SiteState::NotTried:
    case SiteState::Canceled:
        break;
    }
    return "not tried";
}
