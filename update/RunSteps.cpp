#include "update/RunSteps.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "base/Failure.h"
#include "base/FailureText.h"
#include "base/RunFolderOwner.h"
#include "base/Translation.h"
#include "progress/ErrorKindScope.h"
#include "net/FtpLink.h"
#include "net/PeerTrustError.h"
#include "net/TransferSession.h"
#include "net/WaitHook.h"
#include "progress/ErrorHints.h"
#include "progress/ProgressReporter.h"
#include "progress/ProgressView.h"
#include "release/BuildNumber.h"
#include "release/CReleaseInfo.h"
#include "release/ReleaseAddress.h"
#include "sites/CSiteInfo.h"
#include "update/BusyGuard.h"
#include "update/SiteConnection.h"
#include "update/SitesAtOnce.h"
#include "upload/SiteFiles.h"

namespace {

constexpr const char* kRule = "=============================================\r\n";

// A site is up to date when its build, read as unsigned like the latest one, is not below it;
// a version text without "." always needs the release.
bool needsRelease(const std::string& siteVersion, std::int32_t latestBuild)
{
    if (siteVersion.find('.') == std::string::npos)
        return true;
    return static_cast<std::uint32_t>(buildNumberOf(siteVersion)) < static_cast<std::uint32_t>(latestBuild);
}

} // namespace

std::string firstErrorSince(const ProgressReporter& progress, std::size_t errorsBefore)
{
    const std::vector<std::string>& lines = progress.errorLines();
    return lines.size() > errorsBefore ? lines[errorsBefore] : std::string();
}

ErrorKind firstErrorKindSince(const ProgressReporter& progress, std::size_t errorsBefore)
{
    const std::vector<ErrorKind>& kinds = progress.errorKinds();
    return kinds.size() > errorsBefore ? kinds[errorsBefore] : ErrorKind::Other;
}

// While a transfer waits, the windows repaint and take Cancel and the command line notices a
// signal (the view's pump; a site worker's only reads the run's Cancel); Cancel then abandons
// the wait.
WaitHook cancelableWaits(ProgressReporter& progress)
{
    auto finishing = std::make_shared<bool>(false);
    return [&progress, finishing](bool sendingFile) {
        progress.PumpMessages();
        if (!progress.m_bCancel)
            return WaitAnswer::GoOn;
        if (sendingFile) {
            // An upload already sending finishes its file first: abandoned, it would leave part
            // of a file in the place of the site's own. An upload that went to a name of its own,
            // to be renamed into place, could be abandoned here instead.
            if (!*finishing) {
                *finishing = true;
                progress.AppendLog((translated("update", "Canceling after the current file...") + "\r\n").c_str());
            }
            return WaitAnswer::GoOn;
        }
        return WaitAnswer::Abandon;
    };
}

namespace {

// A Cancel seen before a site, or one that abandoned a wait for a server: the run stops where it
// is and says so.
RunOutcome endCanceled(ProgressReporter& progress)
{
    const std::string canceled = translated("update", "Operation canceled");
    progress.view().showInformation(canceled.c_str());
    progress.AppendLog(("\r\n\r\n--- " + canceled + " ---\r\n").c_str());
    return RunOutcome::Canceled;
}

// The run's private temporary folder goes with the run, on every way out.
struct RunFolderRemoval
{
    ProgressReporter& progress;
    ~RunFolderRemoval() { progress.removeRunFolder(); }
};

} // namespace

SiteState visitSite(RunContext& run, CSiteInfo& site, SiteResult& result, const SiteVisit& visit)
{
    try {
        return visit(run, site, result);
    } catch (const std::exception& failure) {
        if (run.progress.m_bCancel)
            return SiteState::Failed;
        const std::string failed = translated("update", "An error occured accessing FTP");
        run.progress.ReportError(failed.c_str(), &failure,
                                 connectHint(failure, site, run.trustCommand, static_cast<bool>(run.askTrust)));
        run.progress.SetOperation(translated("update", "An error occured").c_str());
    }
    return SiteState::Failed;
}

SiteStage stageOf(SiteState state)
{
    switch (state) {
    case SiteState::NotTried:
        return SiteStage::NotTried;
    case SiteState::UpToDate:
        return SiteStage::UpToDate;
    case SiteState::NeedsUpdate:
        return SiteStage::NeedsUpdate;
    case SiteState::Updated:
        return SiteStage::Done;
    case SiteState::Failed:
        return SiteStage::Failed;
    case SiteState::Canceled:
        break;
    }
    return SiteStage::Canceled;
}

namespace {

// The latest release's build, after the log has said which it is; 0 once the run has ended for
// want of it (result says why).
std::int32_t latestRelease(ProgressReporter& progress, CReleaseInfo& release, TransferSession& session,
                           const std::string& releaseUrl, std::size_t siteCount, RunResult& result)
{
    ProgressView& view = progress.view();
    const std::string obtaining =
        filled(translated("update", "Obtaining latest available Ormiva version from %1"), {withoutScheme(releaseUrl)});
    progress.SetOperation(obtaining.c_str());
    progress.AppendLog((obtaining + "...\r\n").c_str());

    const std::size_t errorsBefore = progress.errorLines().size();
    std::string latestVersion;
    std::int32_t latestBuild = 0;
    {
        const ErrorKindScope releaseKind(progress, ErrorKind::Release);
        latestVersion = release.GetLatestVersion(session);
        latestBuild = release.GetLatestBuild(session);
    }
    if (latestVersion.empty() || latestBuild == 0) {
        for (std::size_t i = 0; i < siteCount; ++i)
            view.showSiteStage(i, SiteStage::NotTried, 0, 0);
        if (progress.m_bCancel)
            result.outcome = endCanceled(progress); // the fetch was abandoned
        else
            result.error = firstErrorSince(progress, errorsBefore); // the release source has said why
        return 0;
    }
    result.latestVersion = latestVersion;

    const std::string latest = filled(translated("update", "Latest Ormiva version is %1"), {latestVersion});
    progress.SetOperation(latest.c_str());
    progress.AppendLog((latest + "\r\n").c_str());
    return latestBuild;
}

} // namespace

RunResult runOverSites(ProgressReporter& progress, const std::vector<CSiteInfo*>& sites, const std::string& releaseUrl,
                       const RunOptions& options, const SiteVisit& visit)
{
    RunResult result;
    std::vector<std::string> names;
    for (const CSiteInfo* site : sites) {
        result.sites.push_back(SiteResult{site, SiteState::NotTried, std::nullopt, {}, std::nullopt});
        names.push_back(site->m_strName);
    }

    // Declared in the reverse order of the run's end: the package goes first, then the
    // session, the run's temporary folder and, last, the busy state.
    ProgressView& view = progress.view();
    view.stopStartTimer(); // before anything can pump: the run starts once only
    progress.m_bCancel = false;
    progress.m_nBusy = 0;
    BusyGuard busy(progress);
    removeAbandonedRunFolders(); // what killed runs left behind
    const RunFolderRemoval folderRemoval{progress};
    TransferSession session(options.limits); // a failure here leaves the run, the guards undone
    session.setWaitHook(cancelableWaits(progress));
    view.showSites(names);
    for (std::size_t i = 0; i < sites.size(); ++i)
        view.showSiteStage(i, SiteStage::Waiting, 0, 0);

    CReleaseInfo release(&progress, releaseUrl);
    const std::int32_t latestBuild = latestRelease(progress, release, session, releaseUrl, sites.size(), result);
    if (latestBuild == 0)
        return result;

    HostBudget hosts(std::vector<const CSiteInfo*>(sites.begin(), sites.end()));
    HostKnowledge hostKnowledge;
    RunContext run{progress,           session, release, latestBuild, options.refuseLogin, options.askTrust,
                   options.trustCommand, &hosts,  false,   options.limits, options.lockTimes, 0, &hostKnowledge};
    // One site, or one at a time, goes on the run's thread; more go side by side.
    const std::size_t atOnce =
        sites.size() < 2 ? 1 : static_cast<std::size_t>(std::clamp(options.sitesAtOnce, 1, kMostSitesAtOnce));
    switch (visitSitesAtOnce(run, sites, options, visit, result, atOnce)) {
    case SitesAtOnceEnd::Completed:
        break;
    case SitesAtOnceEnd::Failed:
        return result; // the failures have been reported; nothing was completed successfully
    case SitesAtOnceEnd::Canceled:
        result.outcome = endCanceled(progress);
        return result;
    case SitesAtOnceEnd::CanceledInUpload:
        result.outcome = RunOutcome::Canceled;
        return result;
    }

    const std::string completed = translated("update", "Operation completed successfully");
    view.showInformation(completed.c_str());
    progress.SetOperation(completed.c_str());
    result.outcome = RunOutcome::Completed;
    return result;
}

namespace {

// A site without the password it needs: a login failure before any login.
void reportRefusedLogin(ProgressReporter& progress, const CSiteInfo& site, const std::string& refusal)
{
    const Failure failure(refusal);
    const ErrorKindScope loginKind(progress, ErrorKind::Login);
    progress.ReportError(nullptr, &failure, missingPasswordHint(site));
}

} // namespace

EnteredSite enterSite(RunContext& run, CSiteInfo& site)
{
    ProgressReporter& progress = run.progress;
    progress.AppendLog(kRule);
    progress.AppendLog((" " + filled(translated("update", "Site: %1"), {site.m_strName}) + "\r\n").c_str());
    progress.AppendLog(kRule);

    if (const std::string refusal = run.refuseLogin ? run.refuseLogin(site) : std::string(); !refusal.empty()) {
        reportRefusedLogin(progress, site, refusal);
        return {};
    }

    EnteredSite entered;
    const std::string host = hostOf(site);
    const auto takeUnit = [&] {
        if (run.hosts == nullptr)
            return true;
        entered.connection = run.hosts->takeIfFree(host);
        if (entered.connection)
            return true;
        progress.SetOperation(filled(translated("update", "Waiting for a free connection to %1"), {site.m_strServer}).c_str());
        entered.connection = run.hosts->takeFirst(host, [&progress] {
            progress.PumpMessages();
            return progress.m_bCancel;
        });
        return static_cast<bool>(entered.connection);
    };
    if (!takeUnit())
        return {}; // Cancel: the run says so

    progress.SetOperation(filled(translated("update", "Connecting to %1"), {site.m_strServer}).c_str());
    TrustQuestion ask;
    if (run.askTrust) {
        ask = [&](const CSiteInfo& untrustedSite, const PeerTrustError& untrusted) {
            if (!run.askTrust(untrustedSite, untrusted))
                return false;
            progress.AppendLog(
                (filled(translated("update", "Trusted for this site: %1"), {untrusted.identity().describe()}) + "\r\n")
                    .c_str());
            return true;
        };
    }
    // Logged before the user name goes out: a login that is then refused still sent the password.
    bool clearLoginTold = false;
    const auto warnClearLogin = [&] {
        if (std::exchange(clearLoginTold, true))
            return;
        progress.AppendLog((filled(translated("update", "Warning: the connection to %1 is not encrypted; the password "
                                                        "was sent in clear."),
                                   {site.m_strServer})
                            + "\r\n")
                               .c_str());
    };
    for (;;) {
        try {
            entered.link = connectSite(run.session, site, ask, warnClearLogin);
            break;
        } catch (const std::exception& failure) {
            // The host's other sites hold what it takes: this one waits for one of theirs.
            if (!entered.connection || !refusedAsTooMany(failure) || !run.hosts->refusedFirst(entered.connection))
                throw;
            progress.AppendLog((filled(translated("update", "%1 refused a connection (%2): waiting until another site "
                                                            "there frees one."),
                                       {site.m_strServer, failureText(failure)})
                                + "\r\n")
                                   .c_str());
            if (!takeUnit())
                return {};
        }
    }
    FtpLink* link = entered.link.get();
    const std::string connected = translated("update", "Connected successfully.");
    progress.SetOperation((connected + " ").c_str());
    progress.AppendLog((connected + "\r\n").c_str());

    const std::string path = site.m_strPath;
    if (!link->SetRemoteDir(path)) {
        const std::string reply = link->lastErrorText();
        link->Close();
        if (!progress.m_bCancel) // else the wait was abandoned: not the folder's fault
            reportRefusedFolder(progress, path, reply);
        return {};
    }
    return entered;
}

bool lockSite(RunContext& run, SiteLock& lock, FtpLink& link, const std::string& failed)
{
    ProgressReporter& progress = run.progress;
    switch (lock.take(link)) {
    case SiteLock::Taking::Taken:
        return true;
    case SiteLock::Taking::TakenOver:
        progress.AppendLog((lock.said() + "\r\n").c_str());
        return true;
    case SiteLock::Taking::Held: {
        const Failure holder(lock.said());
        const ErrorKindScope lockedKind(progress, ErrorKind::Locked);
        progress.ReportError(translated("update", "The site is locked by another run").c_str(), &holder, lock.hint());
        return false;
    }
    case SiteLock::Taking::Failed:
        break;
    }
    if (progress.m_bCancel)
        return false; // the wait was abandoned: the run says so
    const Failure why(lock.said());
    progress.ReportError(failed.c_str(), &why, untouchedSiteHint());
    return false;
}

void refreshLock(RunContext& run, SiteLock& lock, FtpLink& link)
{
    if (const std::string said = lock.refreshIfDue(link); !said.empty())
        run.progress.AppendLog((said + "\r\n").c_str());
}

void unlockSite(RunContext& run, SiteLock& lock, FtpLink& link) noexcept
{
    if (!lock.held())
        return;
    try {
        // A server that answers takes the few commands at once; one that is stuck keeps a
        // canceled run no longer than this.
        ProgressReporter& progress = run.progress;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        link.setWaitHook([&progress, until](bool) {
            progress.PumpMessages();
            return progress.m_bCancel && std::chrono::steady_clock::now() > until ? WaitAnswer::Abandon : WaitAnswer::GoOn;
        });
        if (const std::string said = lock.release(link); !said.empty())
            progress.AppendLog((said + "\r\n").c_str());
    } catch (const std::exception&) {
        // The site's own outcome stands; the next run takes a lock it cannot read for a leftover.
    }
}

void keptInDoubt(RunContext& run, const std::string& path)
{
    if (run.doubtSaid)
        return;
    run.doubtSaid = true;
    run.progress.AppendLog((filled(translated("update", "The server gives no reliable answer whether %1 exists: it is "
                                                        "kept as the site's own, as is every template or custom.css "
                                                        "the server leaves in doubt."),
                                   {path})
                            + "\r\n")
                               .c_str());
}

void reportRefusedFolder(ProgressReporter& progress, const std::string& path, const std::string& reply)
{
    // The separator stays where the server said nothing; where it did, its words follow it.
    const Failure said(reply);
    const ErrorKindScope pathKind(progress, ErrorKind::Path);
    progress.ReportError(filled(translated("update", "Unable to set FTP directory to %1"), {path}).c_str(),
                         reply.empty() ? nullptr : &said, refusedFolderHint());
}

VersionCheck checkSiteVersion(ProgressReporter& progress, FtpLink& link, std::int32_t latestBuild)
{
    progress.SetOperation(translated("update", "Obtaining Ormiva version number").c_str());
    VersionCheck check;
    try {
        check.version = readFirstLine(link, "version.txt").value_or(std::string()); // empty file: empty text
    } catch (const std::exception& failure) {
        // The server's words follow the separator; the wait abandoned by Cancel is not the file's fault.
        if (!progress.m_bCancel)
            progress.ReportError(translated("update", "version.txt not found - unable to determine site version").c_str(),
                                 &failure, missingVersionHint(failure));
        return check;
    }
    if (!needsRelease(check.version, latestBuild)) {
        progress.AppendLog(
            (filled(translated("update", "Found Ormiva version %1. This version is up to date."), {check.version}) + "\r\n")
                .c_str());
        check.verdict = VersionCheck::Verdict::UpToDate;
    } else {
        progress.AppendLog(
            (filled(translated("update", "Found Ormiva version %1. This version needs to be updated."), {check.version})
             + "\r\n")
                .c_str());
        check.verdict = VersionCheck::Verdict::NeedsRelease;
    }
    return check;
}
