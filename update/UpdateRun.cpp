#include "update/UpdateRun.h"

#include <cstdint>
#include <exception>
#include <memory>

#include "base/LocalFileError.h"
#include "base/RunFolderOwner.h"
#include "base/TempFileGuard.h"
#include "net/FtpLink.h"
#include "net/TransferSession.h"
#include "net/WaitHook.h"
#include "release/BuildNumber.h"
#include "release/CReleaseInfo.h"
#include "release/ReleaseAddress.h"
#include "sites/CSiteInfo.h"
#include "update/BusyGuard.h"
#include "update/CabinetReader.h"
#include "update/ProgressReporter.h"
#include "update/ProgressView.h"
#include "update/SiteFiles.h"
#include "update/UploadCallback.h"
#include "update/UploadContext.h"

namespace {

constexpr const char* kRule = "=============================================\r\n";
constexpr const char* kCustomStyles = "/* Insert your custom styles here */\n";

enum class SiteOutcome {
    NextSite,
    Canceled,             // the upload callback stopped at Cancel: nothing more is said
    CanceledWhileWaiting, // Cancel abandoned a wait for a server: said as a Cancel before a site
    Failed,
};

// What every site's steps share for the whole run.
struct RunState
{
    ProgressReporter& progress;
    TransferSession& session;
    CReleaseInfo& release;
    int mode;
    std::int32_t latestBuild;
};

// A site is up to date when its build, read as unsigned like the latest one, is not below it;
// a version text without "." always needs the release.
bool needsRelease(const std::string& siteVersion, std::int32_t latestBuild)
{
    if (siteVersion.find('.') == std::string::npos)
        return true;
    return static_cast<std::uint32_t>(buildNumberOf(siteVersion)) < static_cast<std::uint32_t>(latestBuild);
}

// One site's steps from the banner to the success line. Raised failures leave to the caller,
// with the link and any remote file closed on the way.
SiteOutcome updateSite(RunState& run, const CSiteInfo& site)
{
    ProgressReporter& progress = run.progress;
    progress.AppendLog(kRule);
    progress.AppendLog((" Site: " + site.m_strName + "\r\n").c_str());
    progress.AppendLog(kRule);

    progress.SetOperation(("Connecting to " + site.m_strServer).c_str());
    std::unique_ptr<FtpLink> link = run.session.ConnectFtp(site.m_strServer, site.m_strUser, site.m_strPassword,
                                                           site.m_nPort, site.m_bPassive);
    progress.SetOperation("Connected successfully. ");
    progress.AppendLog("Connected successfully.\r\n");

    const std::string path = site.m_strPath;
    const std::string refused = "Unable to set FTP directory to " + path;
    if (!link->SetRemoteDir(path)) {
        link->Close();
        if (progress.m_bCancel)
            return SiteOutcome::CanceledWhileWaiting;
        progress.ReportError(refused.c_str(), nullptr);
        return SiteOutcome::Failed;
    }

    if (run.mode == 0) {
        progress.SetOperation("Obtaining Ormiva version number");
        std::string siteVersion;
        try {
            siteVersion = readFirstLine(*link, "version.txt").value_or(std::string()); // empty file: empty text
        } catch (const std::exception&) {
            link->Close();
            if (progress.m_bCancel)
                return SiteOutcome::CanceledWhileWaiting;
            progress.ReportError("version.txt not found - unable to determine site version", nullptr);
            return SiteOutcome::Failed;
        }
        if (!needsRelease(siteVersion, run.latestBuild)) {
            progress.AppendLog(("Found Ormiva version " + siteVersion + ". This version is up to date.\r\n").c_str());
            link->Close();
            return SiteOutcome::NextSite;
        }
        progress.AppendLog(("Found Ormiva version " + siteVersion + ". This version needs to be updated.\r\n").c_str());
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
        progress.ReportError(refused.c_str(), nullptr);
        link->Close();
        return SiteOutcome::Failed;
    }

    const std::string package = run.release.GetPackage(run.session);
    if (package.empty() && progress.m_bCancel) {
        link->Close();
        return SiteOutcome::CanceledWhileWaiting; // the download was abandoned
    }
    unsigned lastError = 0;
    int targetError = 0;
    if (Cabinet::iterate(package, &UploadCallback, &context, &lastError, &targetError) == 0) {
        extractedFile.removeNow();
        link->Close();
        // A stop while Cancel is set is the callback's own doing: nothing to report.
        if (progress.m_bCancel)
            return SiteOutcome::Canceled;
        if (lastError == Cabinet::CannotCreateTarget) {
            // Say why: the extraction file could not be made (something in its way, or no
            // usable folder for it).
            const LocalFileError reason("Cannot create " + context.strTempFile, targetError);
            progress.ReportError("Ormiva update failed", &reason);
        } else {
            progress.ReportError("Ormiva update failed", nullptr);
        }
        return SiteOutcome::Failed;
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
    return SiteOutcome::NextSite;
}

// Runs one site's steps; a raised failure is reported and ends the run, unless it is a wait that
// Cancel abandoned.
SiteOutcome visitSite(RunState& run, const CSiteInfo& site)
{
    try {
        return updateSite(run, site);
    } catch (const std::exception& failure) {
        if (run.progress.m_bCancel)
            return SiteOutcome::CanceledWhileWaiting;
        run.progress.ReportError("An error occured accessing FTP", &failure);
        run.progress.SetOperation("An error occured");
        return SiteOutcome::Failed;
    }
}

// A Cancel seen before a site, or one that abandoned a wait for a server: the run stops where it
// is and says so.
RunOutcome endCanceled(ProgressReporter& progress)
{
    progress.view().showInformation("Operation canceled");
    progress.AppendLog("\r\n\r\n--- Operation canceled ---\r\n");
    return RunOutcome::Canceled;
}

// While a transfer waits, the windows repaint and take Cancel and the command line notices a
// signal (the view's pump); Cancel then abandons the wait.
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
                progress.AppendLog("Canceling after the current file...\r\n");
            }
            return WaitAnswer::GoOn;
        }
        return WaitAnswer::Abandon;
    };
}

// The run's private temporary folder goes with the run, on every way out.
struct RunFolderRemoval
{
    ProgressReporter& progress;
    ~RunFolderRemoval() { progress.removeRunFolder(); }
};

} // namespace

RunOutcome RunUpdate(ProgressReporter& progress, const std::vector<CSiteInfo*>& sites, int mode,
                     const std::string& releaseUrl)
{
    // Declared in the reverse order of the run's end: the package goes first, then the
    // session, the run's temporary folder and, last, the busy state.
    ProgressView& view = progress.view();
    view.stopStartTimer(); // before anything can pump: the run starts once only
    progress.m_bCancel = false;
    progress.m_nBusy = 0;
    BusyGuard busy(progress);
    removeAbandonedRunFolders(); // what killed runs left behind
    const RunFolderRemoval folderRemoval{progress};
    TransferSession session; // a failure here leaves the run, the guards undone
    session.setWaitHook(cancelableWaits(progress));

    const std::string obtaining = "Obtaining latest available Ormiva version from " + withoutScheme(releaseUrl);
    progress.SetOperation(obtaining.c_str());
    progress.AppendLog((obtaining + "...\r\n").c_str());

    CReleaseInfo release(&progress, releaseUrl);
    const std::string latestVersion = release.GetLatestVersion(session);
    const std::int32_t latestBuild = release.GetLatestBuild(session);
    if (latestVersion.empty() || latestBuild == 0) {
        if (progress.m_bCancel)
            return endCanceled(progress); // the fetch was abandoned
        return RunOutcome::Failed;        // the release source has said why
    }

    const std::string latest = "Latest Ormiva version is " + latestVersion;
    progress.SetOperation(latest.c_str());
    progress.AppendLog((latest + "\r\n").c_str());

    RunState run{progress, session, release, mode, latestBuild};
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const CSiteInfo& site = *sites[i];
        view.showSite(site.m_strName + " (" + site.m_strServer + " as " + site.m_strUser + ")");
        progress.PumpMessages();
        if (progress.m_bCancel)
            return endCanceled(progress);
        switch (visitSite(run, site)) {
        case SiteOutcome::NextSite:
            break;
        case SiteOutcome::Canceled:
            return RunOutcome::Canceled;
        case SiteOutcome::CanceledWhileWaiting:
            return endCanceled(progress);
        case SiteOutcome::Failed:
            return RunOutcome::Failed;
        }
    }

    view.showInformation("Operation completed successfully");
    progress.SetOperation("Operation completed successfully");
    return RunOutcome::Completed;
}
