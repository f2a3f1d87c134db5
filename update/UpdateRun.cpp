#include "update/UpdateRun.h"

#include <exception>
#include <memory>

#include "base/LocalFileError.h"
#include "base/TempFileGuard.h"
#include "net/FtpLink.h"
#include "release/CReleaseInfo.h"
#include "sites/CSiteInfo.h"
#include "update/CabinetReader.h"
#include "update/ProgressReporter.h"
#include "update/RunSteps.h"
#include "update/SiteFiles.h"
#include "update/UploadCallback.h"
#include "update/UploadContext.h"

namespace {

constexpr const char* kCustomStyles = "/* Insert your custom styles here */\n";

// One site's steps from the banner to the success line. Raised failures leave to the caller,
// with the link and any remote file closed on the way.
SiteState updateSite(RunContext& run, CSiteInfo& site, SiteResult& result, int mode)
{
    ProgressReporter& progress = run.progress;
    std::unique_ptr<FtpLink> link = enterSite(run, site);
    if (!link)
        return SiteState::Failed;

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

    progress.AppendLog("Updating files...\r\n");
    UploadContext context;
    context.pConnection = link.get();
    context.strTempFile = progress.MakeTempFileName();
    // The callback removes each extracted file; this also covers a package that extracts
    // nothing and every way out of this site.
    TempFileGuard extractedFile(context.strTempFile);
    context.pProgress = &progress;
    // Without the folder the server reported, every file would go to the server's root: that is
    // as good as a refused folder.
    if (!link->GetRemoteDir(context.strRemoteBase) || context.strRemoteBase.empty()) {
        reportRefusedFolder(progress, site.m_strPath);
        link->Close();
        return SiteState::Failed;
    }

    const std::string package = run.release.GetPackage(run.session);
    if (package.empty() && progress.m_bCancel) {
        link->Close();
        return SiteState::Failed; // the download was abandoned: runOverSites says so
    }
    unsigned lastError = 0;
    int targetError = 0;
    if (Cabinet::iterate(package, &UploadCallback, &context, &lastError, &targetError) == 0) {
        extractedFile.removeNow();
        link->Close();
        // A stop while Cancel is set is the callback's own doing: nothing to report.
        if (progress.m_bCancel)
            return SiteState::Canceled;
        if (lastError == Cabinet::CannotCreateTarget) {
            // Say why: the extraction file could not be made (something in its way, or no
            // usable folder for it).
            const LocalFileError reason("Cannot create " + context.strTempFile, targetError);
            progress.ReportError("Ormiva update failed", &reason);
        } else {
            progress.ReportError("Ormiva update failed", nullptr);
        }
        return SiteState::Failed;
    }

    link->SetRemoteDir(context.strRemoteBase);
    try {
        if (!link->RemoteFileExists("custom.css"))
            writeRemoteFile(*link, "custom.css", kCustomStyles);
    } catch (const std::exception&) {
        // A missing style sheet never stops an update: the site works without it.
    }

    progress.AppendLog("Done. Updating version information.\r\n");
    writeRemoteFile(*link, "version.txt", run.release.GetLatestVersion(run.session));
    progress.AppendLog("\r\nSuccess. Ormiva updated successfully.\r\n");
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
