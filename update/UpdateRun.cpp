#include "update/UpdateRun.h"

#include <cstdint>
#include <exception>
#include <memory>

#include "base/Failure.h"
#include "base/TempFileGuard.h"
#include "net/FtpLink.h"
#include "net/TransferSession.h"
#include "release/BuildNumber.h"
#include "release/CReleaseInfo.h"
#include "release/ReleaseAddress.h"
#include "sites/CSiteInfo.h"
#include "update/BusyGuard.h"
#include "update/CabinetReader.h"
#include "update/ProgressReporter.h"
#include "update/ProgressView.h"
#include "update/ReportFailures.h"
#include "update/SiteFiles.h"
#include "update/UploadCallback.h"
#include "update/UploadContext.h"

namespace {

constexpr const char* kRule = "=============================================\r\n";
constexpr const char* kCustomStyles = "/* Insert your custom styles here */\n";

enum class SiteOutcome { NextSite, Canceled, Failed };

// What every site's steps share for the whole run.
struct RunState
{
    ProgressReporter& progress;
    TransferSession& session;
    CReleaseInfo& release;
    int mode;
    std::int32_t latestBuild;
    const LoginRefusal& refuseLogin;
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

    if (const std::string refusal = run.refuseLogin ? run.refuseLogin(site) : std::string(); !refusal.empty()) {
        const Failure failure(refusal);
        progress.ReportError(nullptr, &failure);
        return SiteOutcome::Failed;
    }

    progress.SetOperation(("Connecting to " + site.m_strServer).c_str());
    std::unique_ptr<FtpLink> link = run.session.ConnectFtp(site.m_strServer, site.m_strUser, site.m_strPassword,
                                                           site.m_nPort, site.m_bPassive);
    progress.SetOperation("Connected successfully. ");
    progress.AppendLog("Connected successfully.\r\n");

    const std::string path = site.m_strPath;
    const std::string refused = "Unable to set FTP directory to " + path;
    if (!link->SetRemoteDir(path)) {
        progress.ReportError(refused.c_str(), nullptr);
        link->Close();
        return SiteOutcome::Failed;
    }

    if (run.mode == 0) {
        progress.SetOperation("Obtaining Ormiva version number");
        std::string siteVersion;
        try {
            siteVersion = readFirstLine(*link, "version.txt").value_or(std::string()); // empty file: empty text
        } catch (const std::exception&) {
            progress.ReportError("version.txt not found - unable to determine site version", nullptr);
            link->Close();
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
    unsigned lastError = 0;
    if (Cabinet::iterate(package, &UploadCallback, &context, &lastError) == 0) {
        extractedFile.removeNow();
        link->Close();
        // A stop while Cancel is set is the callback's own doing: nothing to report.
        if (progress.m_bCancel)
            return SiteOutcome::Canceled;
        progress.ReportError("Ormiva update failed", nullptr);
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

// Runs one site's steps; a raised failure is reported and ends the run.
SiteOutcome visitSite(RunState& run, const CSiteInfo& site)
{
    SiteOutcome outcome = SiteOutcome::Failed;
    if (!reportFailures(run.progress, "An error occured accessing FTP", [&] { outcome = updateSite(run, site); })) {
        run.progress.SetOperation("An error occured");
        return SiteOutcome::Failed;
    }
    return outcome;
}

} // namespace

RunOutcome RunUpdate(ProgressReporter& progress, const std::vector<CSiteInfo*>& sites, int mode,
                     const std::string& releaseUrl, const LoginRefusal& refuseLogin)
{
    // Declared in the reverse order of the run's end: the package goes first, then the
    // session and, last, the busy state.
    ProgressView& view = progress.view();
    view.stopStartTimer(); // before anything can pump: the run starts once only
    progress.m_bCancel = false;
    progress.m_nBusy = 0;
    BusyGuard busy(progress);
    TransferSession session; // a failure here leaves the run, the guards undone

    const std::string obtaining = "Obtaining latest available Ormiva version from " + withoutScheme(releaseUrl);
    progress.SetOperation(obtaining.c_str());
    progress.AppendLog((obtaining + "...\r\n").c_str());

    CReleaseInfo release(&progress, releaseUrl);
    const std::string latestVersion = release.GetLatestVersion(session);
    const std::int32_t latestBuild = release.GetLatestBuild(session);
    if (latestVersion.empty() || latestBuild == 0)
        return RunOutcome::Failed; // the release source has said why

    const std::string latest = "Latest Ormiva version is " + latestVersion;
    progress.SetOperation(latest.c_str());
    progress.AppendLog((latest + "\r\n").c_str());

    RunState run{progress, session, release, mode, latestBuild, refuseLogin};
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const CSiteInfo& site = *sites[i];
        view.showSite(site.m_strName + " (" + site.m_strServer + " as " + site.m_strUser + ")");
        progress.PumpMessages();
        if (progress.m_bCancel) {
            view.showInformation("Operation canceled");
            progress.AppendLog("\r\n\r\n--- Operation canceled ---\r\n");
            return RunOutcome::Canceled;
        }
        switch (visitSite(run, site)) {
        case SiteOutcome::NextSite:
            break;
        case SiteOutcome::Canceled:
            return RunOutcome::Canceled;
        case SiteOutcome::Failed:
            return RunOutcome::Failed;
        }
    }

    view.showInformation("Operation completed successfully");
    progress.SetOperation("Operation completed successfully");
    return RunOutcome::Completed;
}
