/*
 * Logs in to a site, enters its path, reads the first line of version.txt and looks for a kept
 * previous release, then words the outcome for the user. The overload for a const site hands a
 * copy to the other one, which does the work. One flag, shared with the wait hook, decides whether
 * what went wrong is told as a failure or as a cancellation.
 */
#include "update/SiteVerification.h"

#include <exception>
#include <memory>
#include <optional>

#include "base/FailureText.h"
#include "base/Translation.h"
#include "net/FtpLink.h"
#include "net/TransferSession.h"
#include "progress/ErrorHints.h"
#include "sites/CSiteInfo.h"
#include "update/SiteConnection.h"
#include "update/SiteRollback.h"
#include "upload/SiteFiles.h"

std::string SiteVerification::message() const
{
    switch (outcome) {
    case Outcome::Version:
        return filled(translated("update", "Verification succeeded. Ormiva version is %1"), {text});
    case Outcome::RefusedFolder:
        return filled(translated("update", "Unable to set FTP directory to %1"), {text});
    case Outcome::Failed:
        return filled(translated("update", "Error downloading version.txt : %1"), {text});
    case Outcome::NoLine:
    case Outcome::Canceled:
        break;
    }
    return {};
}

std::string SiteVerification::previousMessage() const
{
    // No value means that no kept release was found and gives no sentence; an empty string is a
    // kept release without a version, shown as "(none)".
    if (!previous)
        return {};
    return filled(translated("update", "The site keeps the previous release, version %1, to roll back to."),
                  {previous->empty() ? translated("update", "(none)") : *previous});
}

std::string SiteVerification::messageWithHint() const
{
    return hint.empty() ? message() : message() + "\n" + hint;
}

SiteVerification verifySite(const CSiteInfo& site, const WaitHook& whileWaiting)
{
    // The other overload may store a fingerprint in the site it is given, so the caller's const
    // site is protected by a copy.
    CSiteInfo untouched = site;
    return verifySite(untouched, {}, whileWaiting);
}

SiteVerification verifySite(CSiteInfo& site, const TrustQuestion& ask, const WaitHook& whileWaiting)
{
    // Whatever goes wrong after the hook abandoned a wait is that abandonment's doing.
    bool abandoned = false;
    const SiteVerification canceled{SiteVerification::Outcome::Canceled, {}, {}};
    bool connected = false; // a failure after the login is version.txt's
    try {
        // Declared in this order so the link ends before the session on every way out.
        TransferSession session;
        askWhileWaiting(session, whileWaiting, abandoned);
        std::unique_ptr<FtpLink> link = connectSite(session, site, ask);
        connected = true;
        if (!link->SetRemoteDir(site.m_strPath))
            return abandoned ? canceled
                             : SiteVerification{SiteVerification::Outcome::RefusedFolder, site.m_strPath, refusedFolderHint()};
        const std::optional<std::string> line = readFirstLine(*link, "version.txt");
        if (abandoned)
            return canceled; // the user has stopped it: whatever came in is not shown
        if (!line)
            return {SiteVerification::Outcome::NoLine, {}, {}};
        SiteVerification found{SiteVerification::Outcome::Version, *line, {}};
        std::string remoteBase;
        // The look needs the folder with a closing slash: "/www" becomes "/www/", while "/" stays
        // as it is. Without a folder the version is still returned, just without a previous
        // release.
        if (link->GetRemoteDir(remoteBase) && !remoteBase.empty()) {
            const PreviousLook look = lookAtPrevious(*link, remoteBase.back() == '/' ? remoteBase : remoteBase + "/");
            // The look raises nothing, so a wait abandoned during it shows only in the flag; the
            // version already read is still returned.
            if (look.kind == PreviousLook::Kind::Kept && !abandoned)
                found.previous = look.previous;
        }
        return found;
    } catch (const std::exception& failure) {
        if (abandoned)
            return canceled;
        // Before the login is through, the hint is about connecting; after it, about version.txt.
        return {SiteVerification::Outcome::Failed, failureText(failure),
                connected ? missingVersionHint(failure) : connectHint(failure, site, {})};
    }
}
