#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class CSiteInfo;
class HostBudget;
class FtpLink;
class UploadReporter;

// The names under which the run's own files of the site (custom.css, version.txt) arrive before
// they are renamed into place: named in the site's journal like the package's. Empty: written in
// place (SafeReplace=0).
struct SiteFileNames
{
    std::string customCss;
    std::string versionFile;
    // Where the old version.txt goes before the new one takes its place, when the update keeps
    // the release it replaces (upload/ReleaseKeeping.h); empty: nothing is kept.
    std::string versionKept;
};
// The rest of a site's update once every file of the package is in place, before the journal
// goes: custom.css and version.txt. May raise.
using SiteFinish = std::function<void(const SiteFileNames& ownNames)>;

// What the run lends one site's upload.
struct UploadRun
{
    // A new connection to the site before its login (FtpLink::beginLogin).
    std::function<std::unique_ptr<FtpLink>()> openLink;
    // How many connections at once the run's sites may hold on each host (upload/HostBudget.h):
    // the upload adds as many as are free, up to the site's number, and a host that refuses one
    // as one too many has its budget lowered for the rest of the run. The run's, shared by all its
    // sites.
    HostBudget& hosts;
    // A template whose existence the server would not tell: it counts as the site's own and is
    // kept (the run says so once a site).
    std::function<void(const std::string& path)> keptInDoubt;
    // The rest of the site's update once every file of the package is in place.
    SiteFinish finish;
    // The site's version text as the run read it (mode 0), for the map of the release the update
    // keeps; none: a rollback reads it from the kept version.txt.
    std::optional<std::string> oldVersion = std::nullopt;
    // Called with the site's first link each time it is free between two steps of the upload: the
    // run refreshes the site's lock there (upload/SiteLock.h). Empty: nothing is called.
    std::function<void(FtpLink& link)> betweenSteps = {};
    // The servers ("server:port") that did not take renames in a row: later sites there rename
    // one at a time. The run's, kept over all its sites; none: every site tries.
    std::set<std::string>* oneRenameAtATime = nullptr;
    // The servers that refused to change a file's mode: later sites there ask no more.
    std::set<std::string>* modesRefused = nullptr;
};

// How the upload of the package into one site ended.
enum class PackageUploadEnd {
    Uploaded, // every file is in place
    Failed,   // reported; under temporary names the site is as it was
    Canceled, // Cancel stopped it; nothing reported
};

// Puts the package into the entered site, whose folder is remoteBase, over up to the site's
// number of connections (link and new ones as the host's budget has free, closed again at the end), and unless the site says
// otherwise under temporary names first: each file's size checked, and only once all have
// arrived renamed over their targets. Temporary names that a killed run left go first. With
// sendChanged, a file that the site's manifest and the server's listing of its folder show
// unchanged is not sent; either way the site's manifest is written anew once every file is in
// place, and the log says how many files were sent; then the run's finish runs. Failures are
// reported ("Ormiva update failed"); a failure of the link itself raises, and so does a server that
// will not store a name of ours that starts with a dot, which is found before anything of the
// site is replaced (with SafeReplace=0 by one probe name, removed at once). Under temporary names
// the release the upload replaces is kept on the site (upload/ReleaseKeeping.h).
PackageUploadEnd uploadPackage(UploadReporter& reporter, UploadRun& run, const CSiteInfo& site, FtpLink& link,
                               const std::string& remoteBase, const std::string& package, bool sendChanged);
