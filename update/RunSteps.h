#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/TransferLimits.h"
#include "update/UpdateRun.h"

class CReleaseInfo;
class FtpLink;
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
    // How many connections at once each server ("server:port") took before it refused one: later
    // sites there do not ask for more.
    std::map<std::string, int> connectionLimits = {};
    // Of the site being updated: whether the log has said that its server leaves the existence of
    // a file in doubt (see keptInDoubt).
    bool doubtSaid = false;
    // The session's limits, for the looks at a site's album page (net/PageFetch.h).
    TransferLimits limits = {};
    // The servers ("server:port") that did not take renames in a row: later sites there rename
    // one at a time.
    std::set<std::string> oneRenameAtATime = {};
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
// failed site ends the run. Raises only when the transfer session cannot be opened.
RunResult runOverSites(ProgressReporter& progress, const std::vector<CSiteInfo*>& sites, const std::string& releaseUrl,
                       const RunOptions& options, const SiteVisit& visit);

// The banner, the login (update/SiteConnection.h), a warning when the password crossed the network
// in clear, and the site's folder. Null once a refused folder has been reported and
// the link closed; a failed login raises.
// A site that run.refuseLogin refuses fails with its text as the error line before anything
// reaches the server, and the answer is null too. A server the site does not trust yet is put to
// run.askTrust; a trust given is logged and stored in site.
std::unique_ptr<FtpLink> enterSite(RunContext& run, CSiteInfo& site);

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
