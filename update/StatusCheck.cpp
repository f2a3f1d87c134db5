/*
 * Finds out how each site stands against the latest build. Both public functions lead to
 * runOverSites, which gets checkSite as the visit to make; that enters the site, compares its
 * version, notes a kept previous release and turns the verdict into the site's state.
 */
#include "update/StatusCheck.h"

#include <memory>
#include <utility>

#include "net/FtpLink.h"
#include "update/RunSteps.h"
#include "update/SiteRollback.h"

namespace {

SiteState checkSite(RunContext& run, CSiteInfo& site, SiteResult& result)
{
    EnteredSite link = enterSite(run, site);
    if (!link)
        return SiteState::Failed;
    const VersionCheck check = checkSiteVersion(run.progress, *link, run.latestBuild);
    std::string remoteBase;
    // After an unreadable version the previous release is not looked for, as the site ends as
    // Failed anyway.
    if (check.verdict != VersionCheck::Verdict::Unreadable && link->GetRemoteDir(remoteBase) && !remoteBase.empty()) {
        const PreviousLook previous = lookAtPrevious(*link, remoteBase.back() == '/' ? remoteBase : remoteBase + "/");
        if (previous.kind == PreviousLook::Kind::Kept)
            result.previous = previous.previous;
    }
    // The verdict is already held in check, so the link can be closed before it is turned into a
    // state.
    link->Close();
    switch (check.verdict) {
    case VersionCheck::Verdict::UpToDate:
        result.installed = check.version;
        return SiteState::UpToDate;
    case VersionCheck::Verdict::NeedsRelease:
        result.installed = check.version;
        return SiteState::NeedsUpdate;
    case VersionCheck::Verdict::Unreadable:
        break;
    }
    return SiteState::Failed;
}

} // namespace

RunResult checkSites(ProgressReporter& progress, const std::vector<CSiteInfo*>& sites, const std::string& releaseUrl,
                     const LoginRefusal& refuseLogin, const TrustCommand& trustCommand, int sitesAtOnce)
{
    RunOptions options{true, refuseLogin, {}, trustCommand, {}};
    options.sitesAtOnce = sitesAtOnce;
    return checkSites(progress, sites, releaseUrl, std::move(options));
}

RunResult checkSites(ProgressReporter& progress, const std::vector<CSiteInfo*>& sites, const std::string& releaseUrl,
                     RunOptions options)
{
    // Set whatever the caller chose, so that one failed site does not keep the others from being
    // checked; options is a copy, and the caller's own stays unchanged.
    options.keepGoing = true;
    return runOverSites(progress, sites, releaseUrl, options, &checkSite);
}
