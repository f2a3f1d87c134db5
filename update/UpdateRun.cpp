#include "update/UpdateRun.h"

#include <cstdint>
#include <exception>
#include <memory>

#include "net/Failure.h"
#include "net/FtpLink.h"
#include "net/RemoteFile.h"
#include "net/TransferSession.h"
#include "release/BuildNumber.h"
#include "release/CReleaseInfo.h"
#include "release/ReleaseAddress.h"
#include "sites/CSiteInfo.h"
#include "update/BusyGuard.h"
#include "update/CabinetReader.h"
#include "update/ProgressReporter.h"
#include "update/ProgressView.h"
#include "update/SiteConnection.h"
#include "update/TempFileGuard.h"
#include "update/UploadCallback.h"
#include "update/UploadContext.h"
#include "update/WaitCursorGuard.h"

namespace {

constexpr const char* kRule = "=============================================\r\n";
constexpr const char* kCustomStyles = "/* Insert your custom styles here */\n";

enum class SiteOutcome { NextSite, EndRun };

// What every site's steps share for the whole run.
struct RunState
{
    ProgressReporter& progress;
    TransferSession& session;
    CReleaseInfo& release;
    int mode;
    std::int32_t latestBuild;
};

std::string readFirstLine(FtpLink& link, const std::string& name)
{
    auto file = link.OpenRemoteFile(name, FtpLink::Access::Read);
    std::string text;
    file->ReadLine(text); // an empty file gives empty text
    file->Close();
    return text;
}

void writeRemoteFile(FtpLink& link, const std::string& name, const std::string& bytes)
{
    auto file = link.OpenRemoteFile(name, FtpLink::Access::Write);
    file->WriteBlock(bytes.data(), bytes.size());
    file->Finish(); // raises unless the server took the whole file
    file->Close();
}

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
    std::unique_ptr<FtpLink> link = connectSite(run.session, site);
    progress.SetOperation("Connected successfully. ");
    progress.AppendLog("Connected successfully.\r\n");
    if (!link->isEncrypted())
        progress.AppendLog(("Warning: the connection to " + site.m_strServer
                            + " is not encrypted; the password was sent in clear.\r\n").c_str());

    const std::string path = site.m_strPath;
    const std::string refused = "Unable to set FTP directory to " + path;
    if (!link->SetRemoteDir(path)) {
        progress.ReportError(refused.c_str(), nullptr);
        link->Close();
        return SiteOutcome::EndRun;
    }

    if (run.mode == 0) {
        progress.SetOperation("Obtaining Ormiva version number");
        std::string siteVersion;
        try {
            siteVersion = readFirstLine(*link, "version.txt");
        } catch (const std::exception&) {
            progress.ReportError("version.txt not found - unable to determine site version", nullptr);
            link->Close();
            return SiteOutcome::EndRun;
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
        return SiteOutcome::EndRun;
    }

    const std::string package = run.release.GetPackage(run.session);
    unsigned lastError = 0;
    if (Cabinet::iterate(package, &UploadCallback, &context, &lastError) == 0) {
        // A stop while Cancel is set is the callback's own doing: nothing to report.
        if (!progress.m_bCancel)
            progress.ReportError("Ormiva update failed", nullptr);
        extractedFile.removeNow();
        link->Close();
        return SiteOutcome::EndRun;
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
    const char* const message = "An error occured accessing FTP";
    try {
        return updateSite(run, site);
    } catch (const Failure& failure) {
        run.progress.ReportError(message, &failure);
    } catch (const std::exception& other) {
        const Failure failure(other.what());
        run.progress.ReportError(message, &failure);
    }
    run.progress.SetOperation("An error occured");
    return SiteOutcome::EndRun;
}

} // namespace

void RunUpdate(ProgressReporter& progress, const std::vector<CSiteInfo*>& sites, int mode,
               const std::string& releaseUrl)
{
    // Declared in the reverse order of the run's end: the package goes first, then the
    // session, the busy state and, last, the wait cursor.
    ProgressView& view = progress.view();
    WaitCursorGuard waitCursor(view);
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
        return; // the release source has said why

    const std::string latest = "Latest Ormiva version is " + latestVersion;
    progress.SetOperation(latest.c_str());
    progress.AppendLog((latest + "\r\n").c_str());

    RunState run{progress, session, release, mode, latestBuild};
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const CSiteInfo& site = *sites[i];
        view.showSite(site.m_strName + " (" + site.m_strServer + " as " + site.m_strUser + ")");
        progress.PumpMessages();
        if (progress.m_bCancel) {
            view.showInformation("Operation canceled");
            progress.AppendLog("\r\n\r\n--- Operation canceled ---\r\n");
            return;
        }
        if (visitSite(run, site) == SiteOutcome::EndRun)
            return;
    }

    view.showInformation("Operation completed successfully");
    progress.SetOperation("Operation completed successfully");
}
