#pragma once

#include <optional>
#include <string>

#include "net/WaitHook.h"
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
        Canceled,      // the wait hook abandoned a wait: nothing to show
    };

    Outcome outcome = Outcome::NoLine;
    std::string text;
    // RefusedFolder, Failed: what to do next where the cause is known (update/ErrorHints.h), or empty.
    std::string hint;
    // The version of the release the site keeps to roll back to, when it keeps one.
    std::optional<std::string> previous = std::nullopt;

    // The sentence the user is shown; empty for NoLine and Canceled.
    std::string message() const;
    // The sentence about the previous release; empty when the site keeps none.
    std::string previousMessage() const;
    // message(), and the hint on a line of its own after it when there is one.
    std::string messageWithHint() const;
};

// Everything it opens is closed again before it returns; it raises nothing. Every wait for the
// server asks whileWaiting (see net/WaitHook.h), which may abandon the Verify. A server the site
// does not trust is a Failed outcome with the reason.
SiteVerification verifySite(const CSiteInfo& site, const WaitHook& whileWaiting = {});
// The same, but a server the site does not trust yet is put to ask (see connectSite): yes stores
// its fingerprint in site and Verify goes on.
SiteVerification verifySite(CSiteInfo& site, const TrustQuestion& ask, const WaitHook& whileWaiting = {});
