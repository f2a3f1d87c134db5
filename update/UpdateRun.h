#pragma once

#include "progress/ErrorKind.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/TransferLimits.h"
#include "progress/ErrorHints.h"
#include "update/SiteConnection.h"
#include "upload/SiteLock.h"

class CSiteInfo;
class ProgressReporter;

// How a run ended. Callers decide by this, never by the texts the run has shown.
enum class RunOutcome {
    Completed, // every site handled: updated, or already up to date
    Canceled,  // Cancel seen before a site, during an upload or while waiting for a server
    Failed,    // reported; the run ended at that point, or went on and finished with a site failed
};

// What became of one site in a run.
enum class SiteState {
    NotTried,    // the run ended before the site: a cancel, an earlier failure, no latest release
    UpToDate,    // at the latest build: nothing was uploaded
    NeedsUpdate, // a status check only: older than the latest build
    Updated,     // every file uploaded and the new version.txt written
    Failed,      // reported; see SiteResult::error
    Canceled,    // Cancel stopped its upload: it keeps its old version.txt
};

struct SiteResult
{
    const CSiteInfo* site = nullptr;
    SiteState state = SiteState::NotTried;
    std::optional<std::string> installed; // the first line of its version.txt, when it was read
    std::string error;                    // Failed: the first error line reported at the site
    // A status check: the version of the release the site keeps to roll back to, when it keeps
    // one (empty when that release had no version.txt).
    std::optional<std::string> previous;
    ErrorKind errorKind = ErrorKind::Other; // Failed: the kind of its error line
};

struct RunResult
{
    RunOutcome outcome = RunOutcome::Failed;
    std::string latestVersion;     // empty when the release source gave none
    std::string error;             // no latest release: the first error line the release source reported
    std::vector<SiteResult> sites; // one for each given site, in the given order
};

// How many sites a run may have going at once: the command line's --sites-at-once takes 1 to
// kMostSitesAtOnce, and by default an update has up to kUpdateSitesAtOnce going and a status check
// up to kStatusSitesAtOnce.
constexpr int kMostSitesAtOnce = 16;
constexpr int kUpdateSitesAtOnce = 4;
constexpr int kStatusSitesAtOnce = 16;

// Asked before each site's login: why the run must not log in there, or empty text to go on.
using LoginRefusal = std::function<std::string(const CSiteInfo&)>;

struct RunOptions
{
    // A failed site is reported and the run goes on with the next one. Without it the first
    // failure ends the run.
    bool keepGoing = false;
    // A site it refuses fails with its text as the error line, before anything reaches the
    // server (the command line: a password the secret store could not give).
    LoginRefusal refuseLogin;
    // Asked when a site's server shows a certificate or host key the site does not trust yet (the
    // window): yes stores its fingerprint in the borrowed record and that site's login is tried
    // again. Empty: such a site fails, as the command line's runs do.
    TrustQuestion askTrust;
    // How the program that runs names the command that trusts a site's server: the hint after
    // the error line of a certificate or host key the site does not trust. Empty: no such hint.
    TrustCommand trustCommand;
    // The time limits of every transfer; tests pass shorter ones.
    TransferLimits limits = {};
    // How often a site's lock is refreshed and when another's counts as abandoned; tests pass
    // shorter ones.
    LockTimes lockTimes = {};
    // How many sites go at once (1 to kMostSitesAtOnce; values outside are brought inside). 1:
    // one after another, in the given order. More: each site's steps run on a thread of its own
    // (update/SitesAtOnce.h); each site's block of the log stays whole and the blocks follow in
    // the given order; without keepGoing the first failure starts no further site, and those
    // already going finish.
    int sitesAtOnce = 1;
};

// The whole update of the chosen sites, reported through progress. sites are borrowed, in list
// order, and changed only by a trust the user gives (RunOptions::askTrust); mode 0 updates only
// sites older than the latest release, any other value every site.
// releaseUrl is the release folder address (see release/ReleaseAddress.h). Raises only when the
// transfer session cannot be opened.
RunResult RunUpdate(ProgressReporter& progress, const std::vector<CSiteInfo*>& sites, int mode,
                    const std::string& releaseUrl, const RunOptions& options = {});
