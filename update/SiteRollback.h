#pragma once

#include <optional>
#include <string>

#include "net/WaitHook.h"
#include "update/SiteConnection.h"
#include "update/UpdateRun.h"
#include "upload/ReleaseRollback.h"

class CSiteInfo;
class FtpLink;
class ProgressReporter;
struct RunContext;

// Putting a site's previous release back (upload/ReleaseRollback.h), for the run after an album
// page that the update broke, for a rollback a killed run left, and for the rollback command.

// A rollback that a killed run left is finished before anything else happens at the site; the log
// says so. False when it could not be finished: reported, and the site is not to be updated, so
// that its way back is not lost. finished, where given, says whether there was one and it ended.
bool finishLeftRollback(ProgressReporter& progress, FtpLink& link, const std::string& siteFolder,
                        bool* finished = nullptr);

// What the site says of its previous release: the version it had and whether it can be put back.
struct PreviousLook
{
    enum class Kind {
        Kept,    // previous: the version the kept release had (may be empty: it had no version.txt)
        None,    // the site keeps no previous release
        InPlace, // the last update wrote the site in place: nothing was kept
    };
    Kind kind = Kind::None;
    std::string previous;
    std::string current; // the first line of the site's version.txt, as read; empty: none
};
// Raises nothing.
PreviousLook lookAtPrevious(FtpLink& link, const std::string& siteFolder);

// How the rollback command ended at its site.
enum class RollbackOutcome {
    PutBack,  // the previous release is in place again
    NoneKept, // reported: nothing to put back
    InPlace,  // reported: nothing was kept, the site is written in place
    Failed,   // reported
    Canceled, // a wait for the server was abandoned
};

struct RollbackResult
{
    RollbackOutcome outcome = RollbackOutcome::Failed;
    std::string previous; // the version put back
    std::string error;    // the first error line reported
};

// The rollback command at one site: the banner, the login and the site's folder as an update has
// them, then the previous release put back. releaseUrl only names the release folder for the
// run's context; nothing is fetched from it. Raises only when the transfer session cannot be
// opened.
RollbackResult RunRollback(ProgressReporter& progress, CSiteInfo& site, const std::string& releaseUrl,
                           const RunOptions& options = {});

// The site editor's Roll back: it logs in with the site's values (a server the site does not trust
// yet put to ask, as Verify does), enters the site's path and looks at, or puts back, what the site
// keeps. Every wait asks whileWaiting, which may abandon it. Raise nothing; text: the sentence for
// the user (empty for Canceled), or why it failed.
struct PreviousFound
{
    PreviousLook look;
    bool reached = false; // false: text says why, or the wait was abandoned (text empty)
    // A rollback that an earlier run began was there and is finished now: that was the rollback,
    // and text says which version went back.
    bool finishedLeft = false;
    std::string text;
};
PreviousFound findPreviousRelease(CSiteInfo& site, const TrustQuestion& ask, const WaitHook& whileWaiting);
struct PutBack
{
    RollbackOutcome outcome = RollbackOutcome::Failed;
    std::string text;
};
PutBack putPreviousReleaseBack(CSiteInfo& site, const TrustQuestion& ask, const WaitHook& whileWaiting);

// The line that says how a rollback ended, for the log and the error lines.
std::string rollbackEndText(const RollbackEnd& end);
