#pragma once

#include <string>

#include "update/RunSteps.h"

class FtpLink;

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
PackageUploadEnd uploadPackage(RunContext& run, const CSiteInfo& site, FtpLink& link, const std::string& remoteBase,
                               const std::string& package, bool sendChanged);
