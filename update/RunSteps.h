#pragma once

#include "progress/ErrorKind.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/FtpLink.h"
#include "net/TransferLimits.h"
#include "net/WaitHook.h"
#include "progress/SiteStage.h"
#include "update/UpdateRun.h"
#include "upload/HostBudget.h"
#include "upload/HostKnowledge.h"
#include "upload/SiteLock.h"

class CReleaseInfo;
class TransferSession;

// The steps that an update run and a status check share: both reach a site, enter its folder and
// judge its version.txt the same way, so a change to how a site is reached lands in both.

// What every site's steps share for the whole run.
struct RunContext
{
    ProgressReporter& progress;
    TransferSession& session;
    CReleaseInfo& release;
    std::int32_t latestBuild;
    const LoginRefusal& refuseLogin; // may be empty: every login is tried
    const TrustQuestion& askTrust;   // may be empty: an untrusted server fails the site
    const TrustCommand& trustCommand; // may be empty: no hint names the command that trusts
    // How many connections at once the run's sites may hold on each host (upload/HostBudget.h):
    // the run's, shared by all its sites. Null: a site takes no unit and counts against nothing.
    HostBudget* hosts = nullptr;
    // Of the site being updated: whether the log has said that its server leaves the existence of
    // a file in doubt (see keptInDoubt).
    bool doubtSaid = false;
    // The session's limits, for the looks at a site's album page (net/PageFetch.h).
    TransferLimits limits = {};
    // How often a site's lock is refreshed, and when another run's counts as abandoned.
    LockTimes lockTimes = {};
    // The site's place in the run's list, as the view's showSiteStage counts it.
    std::size_t siteIndex = 0;
    // What the run has learnt of each host besides its budget (upload/HostKnowledge.h), such as a
    // server that does not take renames in a row. The run's, shared by all its sites, side by
    // side or one after another. Null: each site finds out for itself.
    HostKnowledge* hostKnowledge = nullptr;
};

// A template or custom.css whose existence the server would not tell: it counts as the site's
// own and is kept. The log says so once a site.
void keptInDoubt(RunContext& run, const std::string& path);

// One site's steps after the run has announced it. Reported failures answer Failed; a raised
// failure is left to runOverSites. site is the borrowed record: only a trust changes it.
using SiteVisit = std::function<SiteState(RunContext& run, CSiteInfo& site, SiteResult& result)>;

// The frame of a run: the busy state, the session and the latest release; then for each site the
// site field, a pump and a look for Cancel, visit, and a raised failure reported as "An error
// occured accessing FTP"; the completion box when no site failed. Without keepGoing the first
// failed site ends the run. The sites go through one scheduler (update/SitesAtOnce.h): with
// options.sitesAtOnce above 1 and more than one site side by side, else one after another on the
// run's thread. Either way the view learns the sites (showSites) and every
// change of a site's stage (showSiteStage) on the run's thread. Raises only when the transfer
// session cannot be opened.
RunResult runOverSites(ProgressReporter& progress, const std::vector<CSiteInfo*>& sites, const std::string& releaseUrl,
                       const RunOptions& options, const SiteVisit& visit);

// Runs one site's steps; a raised failure is reported ("An error occured accessing FTP") and the
// site has failed. A failure after a Cancel is the abandoned wait's doing: it is not reported.
SiteState visitSite(RunContext& run, CSiteInfo& site, SiteResult& result, const SiteVisit& visit);

// The wait hook of a run's transfers: a wait pumps progress and Cancel abandons it, except an
// upload already sending, which finishes its file and says so once.
WaitHook cancelableWaits(ProgressReporter& progress);

// The first error line reported since errorsBefore of them had been: the one that says why.
std::string firstErrorSince(const ProgressReporter& progress, std::size_t errorsBefore);
// The kind of that line; Other when there is none.
ErrorKind firstErrorKindSince(const ProgressReporter& progress, std::size_t errorsBefore);

// How a view shows a site that has ended in state.
SiteStage stageOf(SiteState state);

// A site's first connection, with the unit of its host's budget that it holds until it ends (the
// site's other connections and a refresh of its lock count against that unit too).
struct EnteredSite
{
    HostBudget::Lease connection; // declared first: given back once the link has closed
    std::unique_ptr<FtpLink> link;

    explicit operator bool() const { return link != nullptr; }
    FtpLink* operator->() const { return link.get(); }
    FtpLink& operator*() const { return *link; }
};

// The banner, a unit of the host's budget (waiting for one while the host's other sites hold them
// all, Cancel ending the wait), the login (update/SiteConnection.h), a warning when the password
// crossed the network in clear, and the site's folder. Empty once a refused folder has been
// reported and the link closed, or after a Cancel; a failed login raises. A login refused as one
// too many while other sites of the host hold connections lowers the host's budget, and the site
// waits for a unit again.
// A site that run.refuseLogin refuses fails with its text as the error line before anything
// reaches the server, and the answer is empty too. A server the site does not trust yet is put
// to run.askTrust; a trust given is logged and stored in site.
EnteredSite enterSite(RunContext& run, CSiteInfo& site);

// The site's lock (upload/SiteLock.h), taken before the first write of a site: a lock of another
// run fails the site with the line that names that run and what to do, one that cannot be made
// fails it with failed and why; one taken over says so in the log. False when the site is not to
// be written.
bool lockSite(RunContext& run, SiteLock& lock, FtpLink& link, const std::string& failed);
// Refreshes a held lock when it is due (between steps, with the link free).
void refreshLock(RunContext& run, SiteLock& lock, FtpLink& link);
// Removes a held lock on every way out of the site: after a Cancel the link's waits go on a few
// seconds more before they are abandoned, and what goes wrong is a line of the log, never the
// site's failure.
void unlockSite(RunContext& run, SiteLock& lock, FtpLink& link) noexcept;

// "Unable to set FTP directory to " and the path, with the server's reply (or nothing after the
// separator where it gave none) and a hint.
void reportRefusedFolder(ProgressReporter& progress, const std::string& path, const std::string& reply);

struct VersionCheck
{
    enum class Verdict {
        UpToDate,     // its build is not below the latest one
        NeedsRelease, // older, or no build at all
        Unreadable,   // reported: version.txt could not be opened or read
    };
    Verdict verdict = Verdict::Unreadable;
    std::string version; // the first line as read; empty for an empty file
};

// Reads the entered site's version.txt, judges it against the latest build and logs what it
// found; the link stays open.
VersionCheck checkSiteVersion(ProgressReporter& progress, FtpLink& link, std::int32_t latestBuild);
