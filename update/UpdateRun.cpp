#include "update/UpdateRun.h"

#include <exception>
#include <memory>

#include "base/Translation.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "release/CReleaseInfo.h"
#include "sites/CSiteInfo.h"
#include "progress/ProgressReporter.h"
#include "update/RunSteps.h"
#include "upload/SiteFiles.h"
#include "upload/PackageUpload.h"
#include "upload/ProgressUploadReporter.h"

namespace {

constexpr const char* kCustomStyles = "/* Insert your custom styles here */\n";

// One site's steps from the banner to the success line. Raised failures leave to the caller,
// with the link and any remote file closed on the way.
SiteState updateSite(RunContext& run, CSiteInfo& site, SiteResult& result, int mode)
{
    ProgressReporter& progress = run.progress;
    run.doubtSaid = false;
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

    progress.AppendLog((translated("update", "Updating files...") + "\r\n").c_str());
    // Without the folder the server reported, every file would go to the server's root: that is
    // as good as a refused folder.
    std::string remoteBase;
    if (!link->GetRemoteDir(remoteBase) || remoteBase.empty()) {
        reportRefusedFolder(progress, site.m_strPath, link->lastErrorText());
        link->Close();
        return SiteState::Failed;
    }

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
        replaceRemoteFile(*link, "version.txt", run.release.GetLatestVersion(run.session), ownNames.versionFile);
    };
    // The other connections speak TLS wherever the first one did: no server is believed later
    // that it does not know AUTH.
    const bool tlsSpoken = link->isEncrypted();
    UploadRun upload{[&run, &site, tlsSpoken] { return prepareSiteLink(run.session, site, tlsSpoken); },
                     run.connectionLimits,
                     [&run](const std::string& path) { keptInDoubt(run, path); }, finishSite};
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
