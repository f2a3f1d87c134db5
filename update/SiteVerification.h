#pragma once

#include <string>

#include "update/SiteConnection.h"

class CSiteInfo;

// What Verify found at a site: it logs in, enters the site's path and reads the first line of the
// site's version.txt. The site editor and the command line only present it.
struct SiteVerification
{
    enum class Outcome {
        Version,       // text: the first line of version.txt, as read
        RefusedFolder, // text: the path the server refused
        Failed,        // text: the failure's own text (the login included)
        NoLine,        // version.txt holds nothing: nothing to show
    };

    Outcome outcome = Outcome::NoLine;
    std::string text;

    // The sentence the user is shown; empty for NoLine.
    std::string message() const;
};

// Everything it opens is closed again before it returns; it raises nothing. A server the site does
// not trust is a Failed outcome with the reason.
SiteVerification verifySite(const CSiteInfo& site);
// The same, but a server the site does not trust yet is put to ask (see connectSite): yes stores
// its fingerprint in site and Verify goes on.
SiteVerification verifySite(CSiteInfo& site, const TrustQuestion& ask);
