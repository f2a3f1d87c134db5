#include "update/UpdateRun.h"

#include <exception>
#include <memory>

#include <optional>

#include "base/Failure.h"
#include "base/Translation.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "net/PageFetch.h"
#include "net/TransferError.h"
#include "release/CReleaseInfo.h"
#include "sites/CSiteInfo.h"
#include "progress/ProgressReporter.h"
#include "update/AlbumCheck.h"
#include "update/RunSteps.h"
#include "update/SiteRollback.h"
#include "upload/HostBudget.h"
#include "upload/HostKnowledge.h"
#include "upload/SiteFiles.h"
#include "upload/PackageUpload.h"
#include "upload/PreviousRelease.h"
#include "upload/ReleaseRollback.h"
#include "upload/ProgressUploadReporter.h"

namespace {

constexpr const char* kCustomStyles = "/* Insert your custom styles here */\n";

std::string withSlash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// The album's public page as a visitor sees it (update/AlbumCheck.h).
AlbumLook lookAtAlbum(RunContext& run, const CSiteInfo& site)
{
    run.progress.SetOperation(filled(translated("update", "Looking at the album at %1"), {site.m_url}).c_str());
    ProgressReporter& progress = run.progress;
    return judgeAlbum(fetchPage(site.m_url, run.limits, [&progress](bool) {
        progress.PumpMessages();
        return progress.m_bCancel ? WaitAnswer::Abandon : WaitAnswer::GoOn;
    }));
}

// The update broke the album's page: the previous release goes back at once, and the site has
// failed. custom.css stays as it is.
void putBackBroken(RunContext& run, const CSiteInfo& site, FtpLink& link, const std::string& siteFolder,
                   const AlbumLook& after)
{
    ProgressReporter& progress = run.progress;
    const std::optional<PreviousRelease> previous = readPrevious(link, siteFolder);
    if (!previous || !previous->canRollBack()) {
        // A sentence of its own, without the empty " : " of a line that gives a reason.
        const Failure line(filled(translated("update", "The album at %1 answered %2 after the update; nothing was "
                                                       "kept to put back, because the site is written in place."),
                                  {site.m_url, after.status}));
        progress.ReportError(nullptr, &line);
        return;
    }
    progress.SetOperation(translated("update", "Putting the previous release back").c_str());
    const RollbackEnd end = rollBack(link, siteFolder, *previous);
    if (!end.whole()) {
        const Failure reason(rollbackEndText(end));
        progress.ReportError(filled(translated("update", "The album at %1 answered %2 after the update; the previous "
                                                         "release could not be put back whole"),
                                    {site.m_url, after.status})
                                 .c_str(),
                             &reason);
        return;
    }
    const Failure line(filled(translated("update", "The album at %1 answered %2 after the update; the previous "
                                                   "release was put back."),
                              {site.m_url, after.status}));
    progress.ReportError(nullptr, &line);
}

// The rollback mark of the site at siteFolder is in doubt: the site is stopped, and says why.
void reportMarkInDoubt(ProgressReporter& progress, const std::string& siteFolder)
{
    const Failure reason(filled(translated("update", "The server gives no reliable answer whether %1 is there: a "
                                                     "rollback that an earlier run began may be unfinished"),
                                {siteFolder + kRollbackJournalName}));
    progress.ReportError(translated("update", "Ormiva update failed").c_str(), &reason);
}

// The site's own files once the package is in place, under names of the upload's own first
// like every other file, unless the site writes in place.
void writeSiteFiles(RunContext& run, FtpLink& link, const CSiteInfo& site, const std::string& remoteBase,
                    const SiteFileNames& ownNames)
{
    link.SetRemoteDir(remoteBase);
    // Readable by the web server whatever the host's umask, unless the host changes no file's mode.
    const bool modesRefused = run.hostKnowledge != nullptr && run.hostKnowledge->facts(hostOf(site)).modesRefused;
    const int readable = modesRefused ? 0 : 0644;
    try {
        // Created only where the server says there is none: where it leaves that in doubt, the
        // owner's own may be there.
        const auto told = link.beginExists("custom.css");
        if (told->finish().failed())
            keptInDoubt(run, withSlash(remoteBase) + "custom.css");
        else if (told->value == 0)
            replaceRemoteFile(link, "custom.css", kCustomStyles, ownNames.customCss, {}, readable);
    } catch (const std::exception&) {
        // A missing style sheet never stops an update: the site works without it.
    }
    run.progress.AppendLog((translated("update", "Done. Updating version information.") + "\r\n").c_str());
    try {
        replaceRemoteFile(link, "version.txt", run.release.GetLatestVersion(run.session), ownNames.versionFile,
                          ownNames.versionKept, readable);
    } catch (const TransferError& e) {
        // The error line names the file; the server's words follow.
        throw e.retold(filled(translated("update", "Cannot write %1: %2"), {withSlash(remoteBase) + "version.txt", e.text()}));
    }
}

// One site's steps once its folder is entered, to the success line; the lock is taken before the
// first write (a rollback a killed run left, or the upload). Raised failures leave to the caller,
// with any remote file closed on the way; the link stays open for the lock's removal.
SiteState updateEnteredSite(RunContext& run, CSiteInfo& site, SiteResult& result, int mode, FtpLink& link,
                            const std::string& remoteBase, SiteLock& lock)
{
    ProgressReporter& progress = run.progress;
    const std::string siteFolder = withSlash(remoteBase);
    const auto locked = [&] { return lock.held() || lockSite(run, lock, link, translated("update", "Ormiva update failed")); };
    // A rollback that a killed run left comes first: it decides which version the site holds. One
    // the server leaves in doubt is neither finished nor passed over.
    const EntryPresence mark = rollbackMark(link, siteFolder);
    if (mark == EntryPresence::Unknown) {
        reportMarkInDoubt(progress, siteFolder);
        return SiteState::Failed;
    }
    if (mark == EntryPresence::Present && (!locked() || !finishLeftRollback(progress, link, siteFolder)))
        return SiteState::Failed;

    if (mode == 0) {
        const VersionCheck check = checkSiteVersion(progress, link, run.latestBuild);
        if (check.verdict == VersionCheck::Verdict::Unreadable)
            return SiteState::Failed;
        result.installed = check.version;
        if (check.verdict == VersionCheck::Verdict::UpToDate)
            return SiteState::UpToDate;
    }
    if (!locked())
        return SiteState::Failed;

    progress.AppendLog((translated("update", "Updating files...") + "\r\n").c_str());

    const std::string package = run.release.GetPackage(run.session, progress);
    if (package.empty() && progress.m_bCancel)
        return SiteState::Failed; // the download was abandoned: runOverSites says so
    refreshLock(run, lock, link);
    const auto finishSite = [&](const SiteFileNames& ownNames) { writeSiteFiles(run, link, site, remoteBase, ownNames); };
    // A site that was broken before is updated and reported as it was found.
    std::optional<AlbumLook> before;
    if (!site.m_url.empty() && !package.empty()) {
        before = lookAtAlbum(run, site);
        if (before->broken)
            progress.AppendLog((filled(translated("update", "The album at %1 answered %2 before the update."),
                                       {site.m_url, before->status})
                                + "\r\n")
                                   .c_str());
    }
    // The other connections speak TLS wherever the first one did: no server is believed later
    // that it does not know AUTH.
    const bool tlsSpoken = link.isEncrypted();
    UploadRun upload{[&run, &site, tlsSpoken] { return prepareSiteLink(run.session, site, tlsSpoken); },
                     *run.hosts,
                     [&run](const std::string& path) { keptInDoubt(run, path); },
                     finishSite,
                     result.installed,
                     [&run, &lock](FtpLink& free) { refreshLock(run, lock, free); },
                     run.hostKnowledge};
    ProgressUploadReporter reporter(progress, run.siteIndex);
    switch (uploadPackage(reporter, upload, site, link, remoteBase, package, mode == 0)) {
    case PackageUploadEnd::Uploaded:
        break;
    case PackageUploadEnd::Canceled:
        return SiteState::Canceled;
    case PackageUploadEnd::Failed:
        return SiteState::Failed;
    }
    if (before && !before->broken) {
        refreshLock(run, lock, link);
        const AlbumLook after = lookAtAlbum(run, site);
        if (brokenByUpdate(*before, after) && !progress.m_bCancel) {
            putBackBroken(run, site, link, siteFolder, after);
            return SiteState::Failed;
        }
    }

    progress.AppendLog(("\r\n" + translated("update", "Success. Ormiva updated successfully.") + "\r\n").c_str());
    return SiteState::Updated;
}

// One site's steps from the banner to the success line. Raised failures leave to the caller,
// with the site's lock removed and the link and any remote file closed on the way.
SiteState updateSite(RunContext& run, CSiteInfo& site, SiteResult& result, int mode)
{
    ProgressReporter& progress = run.progress;
    run.doubtSaid = false;
    EnteredSite link = enterSite(run, site);
    if (!link)
        return SiteState::Failed;
    // Without the folder the server reported, every file would go to the server's root: that is
    // as good as a refused folder.
    std::string remoteBase;
    if (!link->GetRemoteDir(remoteBase) || remoteBase.empty()) {
        reportRefusedFolder(progress, site.m_strPath, link->lastErrorText());
        link->Close();
        return SiteState::Failed;
    }
    SiteLock lock(withSlash(remoteBase), run.lockTimes);
    SiteState state = SiteState::Failed;
    try {
        state = updateEnteredSite(run, site, result, mode, *link, remoteBase, lock);
    } catch (...) {
        unlockSite(run, lock, *link);
        throw;
    }
    unlockSite(run, lock, *link);
    link->Close();
    return state;
}

} // namespace

RunResult RunUpdate(ProgressReporter& progress, const std::vector<CSiteInfo*>& sites, int mode,
                    const std::string& releaseUrl, const RunOptions& options)
{
    return runOverSites(progress, sites, releaseUrl, options,
                        [mode](RunContext& run, CSiteInfo& site, SiteResult& result) {
                            return updateSite(run, site, result, mode);
                        });
}
