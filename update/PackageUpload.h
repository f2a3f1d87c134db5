#pragma once

#include <functional>
#include <string>

#include "update/RunSteps.h"

class FtpLink;

// The names under which the run's own files of the site (custom.css, version.txt) arrive before
// they are renamed into place: named in the site's journal like the package's. Empty: written in
// place (SafeReplace=0).
struct SiteFileNames
{
    std::string customCss;
    std::string versionFile;
};
// The rest of a site's update once every file of the package is in place, before the journal
// goes: custom.css and version.txt. May raise.
using SiteFinish = std::function<void(const SiteFileNames& ownNames)>;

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
// place, and the log says how many files were sent; then finish runs. Failures are reported
// ("Ormiva update failed"); a failure of the link itself raises, and so does a server that will
// not store a name of ours that starts with a dot, which is found before anything of the site is
// replaced (with SafeReplace=0 by one probe name, removed at once).
PackageUploadEnd uploadPackage(RunContext& run, const CSiteInfo& site, FtpLink& link, const std::string& remoteBase,
                               const std::string& package, bool sendChanged, const SiteFinish& finish);
