#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class CSiteInfo;
class FtpLink;
class UploadReporter;

// How the upload of the package into one site ended.
enum class PackageUploadEnd {
    Uploaded, // every file is in place
    Failed,   // reported; under temporary names the site is as it was
    Canceled, // Cancel stopped it; nothing reported
};

// Puts the package into the entered site, whose folder is remoteBase, over up to the site's
// number of connections (link and new ones, closed again at the end), and unless the site says
// otherwise under temporary names first: each file's size checked, and only once all have
// arrived renamed over their targets. Temporary names that a killed run left go first. With
// sendChanged, a file that the site's manifest and the server's listing of its folder show
// unchanged is not sent; either way the site's manifest is written anew once every file is in
// place, and the log says how many files were sent. Failures are reported ("Ormiva update
// failed"); a failure of the link itself raises.
// The site's further connections, as the run lends them to its upload.
struct MoreLinks
{
    // A new connection to the site before its login (FtpLink::beginLogin).
    std::function<std::unique_ptr<FtpLink>()> open;
    // How many connections at once each server ("server:port") took before it refused one: later
    // sites there do not ask for more. The run's, kept over all its sites.
    std::map<std::string, int>& limits;
};

// Under temporary names the release the upload replaces is kept on the site (upload/ReleaseKeeping.h).
struct VersionKeeping
{
    // The site's version text as the run read it; none when it did not read it (a rollback then
    // reads it from the kept version.txt).
    std::optional<std::string> oldVersion;
    // Set by the upload: where the old version.txt is to go before the run writes the new one
    // (empty: nothing is kept).
    std::string versionKept;
};

PackageUploadEnd uploadPackage(UploadReporter& reporter, MoreLinks& more, const CSiteInfo& site, FtpLink& link,
                               const std::string& remoteBase, const std::string& package, bool sendChanged,
                               VersionKeeping* version = nullptr);
