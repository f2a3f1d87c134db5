#include "update/UpdateRun.h"

#include <exception>
#include <memory>

#include <optional>

#include "base/Failure.h"
#include "base/Translation.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "net/PageFetch.h"
#include "release/CReleaseInfo.h"
#include "sites/CSiteInfo.h"
#include "progress/ProgressReporter.h"
#include "update/AlbumCheck.h"
#include "update/RunSteps.h"
#include "update/SiteRollback.h"
#include "upload/SiteFiles.h"
#include "upload/PackageUpload.h"
#include "upload/PreviousRelease.h"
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
        progress.ReportError(filled(translated("update", "The album at %1 answered %2 after the update; nothing was "
                                                         "kept to put back, because the site is written in place."),
                                    {site.m_url, after.status})
                                 .c_str(),
                             nullptr);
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
    progress.ReportError(filled(translated("update", "The album at %1 answered %2 after the update; the previous "
                                                     "release was put back."),
                                {site.m_url, after.status})
                             .c_str(),
                         nullptr);
}

// One site's steps from the banner to the success line. Raised failures leave to the caller,
// with the link and any remote file closed on the way.
SiteState updateSite(RunContext& run, CSiteInfo& site, SiteResult& result, int mode)
{
    ProgressReporter& progress = run.progress;
    run.doubtSaid = false;
    std::unique_ptr<FtpLink> link = enterSite(run, site);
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
    const std::string siteFolder = withSlash(remoteBase);
    // A rollback that a killed run left comes first: it decides which version the site holds.
    if (!finishLeftRollback(progress, *link, siteFolder)) {
        link->Close();
        return SiteState::Failed;
    }

    if (mode == 0) {
        const VersionCheck check = checkSiteVersion(progress, *link, run.latestBuild);
        if (check.verdict == VersionCheck::Verdict::Unreadable) {
            link->Close();
            return SiteState::Failed;
        }
        result.installed = check.version;
        if (check.verdict == VersionCheck::Verdict::UpToDate) {
            link->Close();
            return SiteState::UpToDate;
        }
    }

    progress.AppendLog((translated("update", "Updating files...") + "\r\n").c_str());

    const std::string package = run.release.GetPackage(run.session);
    if (package.empty() && progress.m_bCancel) {
        link->Close();
        return SiteState::Failed; // the download was abandoned: runOverSites says so
    }
    // The site's own files once the package is in place, under names of the upload's own first
    // like every other file, unless the site writes in place.
    const auto finishSite = [&](const SiteFileNames& ownNames) {
        link->SetRemoteDir(remoteBase);
        try {
            // Created only where the server says there is none: where it leaves that in doubt,
            // the owner's own may be there.
            const auto told = link->beginExists("custom.css");
            if (told->finish().failed())
                keptInDoubt(run, (remoteBase.back() == '/' ? remoteBase : remoteBase + "/") + "custom.css");
            else if (told->value == 0)
                replaceRemoteFile(*link, "custom.css", kCustomStyles, ownNames.customCss);
        } catch (const std::exception&) {
            // A missing style sheet never stops an update: the site works without it.
        }
        progress.AppendLog((translated("update", "Done. Updating version information.") + "\r\n").c_str());
        replaceRemoteFile(*link, "version.txt", run.release.GetLatestVersion(run.session), ownNames.versionFile,
                          ownNames.versionKept);
    };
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
    const bool tlsSpoken = link->isEncrypted();
    UploadRun upload{[&run, &site, tlsSpoken] { return prepareSiteLink(run.session, site, tlsSpoken); },
                     run.connectionLimits, [&run](const std::string& path) { keptInDoubt(run, path); }, finishSite,
                     result.installed, &run.oneRenameAtATime};
    ProgressUploadReporter reporter(progress);
    switch (uploadPackage(reporter, upload, site, *link, remoteBase, package, mode == 0)) {
    case PackageUploadEnd::Uploaded:
        break;
    case PackageUploadEnd::Canceled:
        link->Close();
        return SiteState::Canceled;
    case PackageUploadEnd::Failed:
        link->Close();
        return SiteState::Failed;
    }
    if (before && !before->broken) {
        const AlbumLook after = lookAtAlbum(run, site);
        if (after.broken && !progress.m_bCancel) {
            putBackBroken(run, site, *link, siteFolder, after);
            link->Close();
            return SiteState::Failed;
        }
    }

    progress.AppendLog(("\r\n" + translated("update", "Success. Ormiva updated successfully.") + "\r\n").c_str());
    link->Close();
    return SiteState::Updated;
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
