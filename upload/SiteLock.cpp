#include "upload/SiteLock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>
#include <utility>

#include <curl/curl.h>

#include "base/Translation.h"
#include "net/FolderEntries.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "net/RemoteFile.h"
#include "upload/ReplacementNames.h"
#include "upload/SiteFiles.h"

namespace {

constexpr const char* kOwnerHeading = "upormiva site lock";
// An owner file is a few short lines; nothing beyond this is read.
constexpr std::size_t kOwnerBytes = 4096;

// The runs of this process that hold a lock now.
std::mutex liveRunsMutex;
std::set<std::string> liveRuns;

void addLiveRun(const std::string& run)
{
    const std::lock_guard<std::mutex> lock(liveRunsMutex);
    liveRuns.insert(run);
}

void dropLiveRun(const std::string& run)
{
    const std::lock_guard<std::mutex> lock(liveRunsMutex);
    liveRuns.erase(run);
}

bool isLiveRun(const std::string& run)
{
    const std::lock_guard<std::mutex> lock(liveRunsMutex);
    return liveRuns.count(run) != 0;
}

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "2026-12-26T10:12:38Z", as the owner file holds a time.
std::string fileTime(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::int64_t secondsOfFileTime(const std::string& text)
{
    std::tm utc{};
    char zone = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                    &utc.tm_min, &utc.tm_sec, &zone)
            != 7
        || zone != 'Z')
        return -1;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&utc));
}

// "2026-12-26 10:12:38 UTC", as the log shows a time.
std::string shownTime(std::int64_t seconds)
{
    std::string text = fileTime(seconds);
    text[10] = ' ';
    text.pop_back();
    return text + " UTC";
}

std::string minutesOf(std::chrono::seconds span)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::minutes>(span).count());
}

// Whether a process of this machine runs: one that is not ours to signal runs too.
bool processRuns(long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// A small file's whole text; nullopt when it cannot be opened or read.
std::optional<std::string> readSmallFile(FtpLink& link, const std::string& path)
{
    try {
        const std::unique_ptr<RemoteFile> file = link.OpenRemoteFile(path, FtpLink::Access::Read);
        file->stopReadingAfter(kOwnerBytes);
        std::string text;
        std::string line;
        while (file->ReadLine(line))
            text += line + "\n";
        file->Close();
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The time the server gives a file or folder, in seconds since 1970; -1 when it gives none.
std::int64_t serverTime(FtpLink& link, const std::string& path)
{
    const std::unique_ptr<LinkTask> stat = link.beginFileTime(path);
    if (stat->finish().failed())
        return -1;
    return secondsOf(stat->text);
}

std::string failureWords(const LinkFailure& failure)
{
    if (failure.source == LinkFailure::Source::Curl && failure.code == CURLE_ABORTED_BY_CALLBACK)
        return translated("update", "the wait for the server was given up");
    if (!failure.text.empty())
        return failure.text;
    if (failure.source == LinkFailure::Source::Curl)
        return curl_easy_strerror(static_cast<CURLcode>(failure.code));
    return std::to_string(failure.code);
}

// The server refused the command itself (FTP's reply, SFTP's refused mkdir), rather than the
// connection failing.
bool refusedByServer(const LinkFailure& failure)
{
    return failure.source == LinkFailure::Source::FtpReply
        || (failure.source == LinkFailure::Source::Curl && failure.code == CURLE_QUOTE_ERROR);
}

} // namespace

std::string LockOwner::format() const
{
    return std::string(kOwnerHeading) + "\nhost=" + host + "\npid=" + std::to_string(pid) + "\nrun=" + run
        + "\nsince=" + fileTime(since) + "\nrefreshed=" + fileTime(refreshed) + "\n";
}

std::optional<LockOwner> LockOwner::parse(const std::string& text)
{
    LockOwner owner;
    bool heading = false;
    bool hasPid = false;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        std::string line = text.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!heading) {
            if (line != kOwnerHeading)
                return std::nullopt;
            heading = true;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "host") {
            owner.host = value;
        } else if (key == "pid") {
            char* rest = nullptr;
            owner.pid = std::strtol(value.c_str(), &rest, 10);
            hasPid = !value.empty() && *rest == '\0' && owner.pid > 0;
        } else if (key == "run") {
            owner.run = value;
        } else if (key == "since") {
            owner.since = secondsOfFileTime(value);
        } else if (key == "refreshed") {
            owner.refreshed = secondsOfFileTime(value);
        }
    }
    if (!heading || owner.host.empty() || !hasPid || owner.run.empty() || owner.refreshed <= 0)
        return std::nullopt;
    if (owner.since <= 0)
        owner.since = owner.refreshed;
    return owner;
}

struct SiteLock::Found
{
    bool absent = false;    // there is no lock folder: MKD failed for another reason
    bool abandoned = false; // no run holds it: reason says why, for the log
    std::string seen;       // the owner file's text as read (empty: none)
    std::string reason;
};

SiteLock::SiteLock(std::string siteFolder, LockTimes times)
    : m_siteFolder(std::move(siteFolder))
    , m_times(times)
{
}

SiteLock::~SiteLock()
{
    if (m_held)
        dropLiveRun(m_run);
}

std::string SiteLock::machineName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

std::string SiteLock::hint() const
{
    return m_hint;
}

LockOwner SiteLock::owner() const
{
    LockOwner owner;
    owner.host = machineName();
    owner.pid = static_cast<long>(::getpid());
    owner.run = m_run;
    owner.since = m_since;
    owner.refreshed = nowSeconds();
    return owner;
}

std::string SiteLock::writeOwner(FtpLink& link)
{
    try {
        writeRemoteFile(link, ownerPath(), owner().format());
        m_written = std::chrono::steady_clock::now();
        return {};
    } catch (const std::exception& failure) {
        const std::string why = failure.what();
        return why.empty() ? std::string("?") : why;
    }
}

SiteLock::Found SiteLock::look(FtpLink& link)
{
    Found found;
    const std::optional<std::string> text = readSmallFile(link, ownerPath());
    found.seen = text.value_or(std::string());
    const std::int64_t now = nowSeconds();
    const std::string folder = folderPath();
    m_hint = filled(translated("update", "Wait until that run has ended. If it no longer runs, remove the folder %1 "
                                         "from the site and try again."),
                    {folder});
    if (const std::optional<LockOwner> holder = text ? LockOwner::parse(*text) : std::nullopt) {
        const bool here = holder->host == machineName();
        const std::string pid = std::to_string(holder->pid);
        if (here && holder->pid == static_cast<long>(::getpid())) {
            if (!isLiveRun(holder->run)) {
                found.abandoned = true;
                found.reason = filled(translated("update", "The site's lock was left by an earlier run of this process "
                                                           "(%1), which holds it no longer: taken over."),
                                      {pid});
                return found;
            }
        } else if (here && !processRuns(holder->pid)) {
            found.abandoned = true;
            found.reason = filled(translated("update", "The site's lock was held by process %1 on this machine, which "
                                                       "no longer runs: taken over."),
                                  {pid});
            return found;
        }
        if (now - holder->refreshed > m_times.stale.count()) {
            found.abandoned = true;
            found.reason = filled(translated("update", "The site's lock of process %1 on %2 was last refreshed %3, more "
                                                       "than %4 minutes ago: taken over."),
                                  {pid, holder->host, shownTime(holder->refreshed), minutesOf(m_times.stale)});
            return found;
        }
        m_said = filled(translated("update", "process %1 on %2 has held it since %3 (last refreshed %4)"),
                        {pid, holder->host, shownTime(holder->since), shownTime(holder->refreshed)});
        return found;
    }

    // No owner to read: a run stopped between making the folder and writing its file, or MKD
    // failed for a reason of its own.
    std::unique_ptr<LinkTask> listing = link.beginListing(m_siteFolder);
    if (const LinkFailure& failure = listing->finish();
        failure.source == LinkFailure::Source::Curl && failure.code == CURLE_NOT_BUILT_IN) {
        listing = link.beginFolderEntries(m_siteFolder);
        listing->finish();
    }
    if (listing->succeeded() && !realFoldersIn(listing->text).count(kLockFolderName)) {
        found.absent = true;
        return found;
    }
    std::int64_t made = text ? serverTime(link, ownerPath()) : -1;
    if (made < 0)
        made = serverTime(link, folder);
    if (made >= 0 && now - made > m_times.stale.count()) {
        found.abandoned = true;
        found.reason = filled(translated("update", "The site's lock %1 names no run and dates from %2, more than %3 "
                                                   "minutes ago: taken over."),
                              {folder, shownTime(made), minutesOf(m_times.stale)});
        return found;
    }
    if (made >= 0)
        m_said = filled(translated("update", "a run that left no readable owner in %1 has held it since %2"),
                        {folder, shownTime(made)});
    else
        m_said = filled(translated("update", "a run that left no readable owner in %1 holds it; the server does not "
                                             "say since when, so it counts as held"),
                        {folder});
    return found;
}

bool SiteLock::takeOver(FtpLink& link, const std::string& seen)
{
    // Moved aside first: of several runs that found the same abandoned lock, one moves it, and
    // one makes the new one. What was moved is checked: a run that took the lock over just
    // before this one (and so wrote a new owner) gets it back.
    const std::string aside = folderPath() + "-" + m_run;
    if (link.beginRename(folderPath(), aside)->finish().failed())
        return false;
    if (readSmallFile(link, aside + "/" + kLockOwnerName).value_or(std::string()) != seen) {
        link.beginRename(aside, folderPath())->finish();
        return false;
    }
    link.beginRemove(aside + "/" + kLockOwnerName)->finish();
    link.beginRemoveDir(aside)->finish();
    return true;
}

std::string SiteLock::whyNotMade(FtpLink& link, const std::string& refusal)
{
    // Whether the server refuses names that start with a dot, or folders here at all, a folder
    // of ours with a plain name tells, removed at once.
    const std::string plain = m_siteFolder + "upormiva-probe-" + m_run;
    if (!link.beginMakeDir(plain)->finish().failed()) {
        link.beginRemoveDir(plain)->finish();
        return filled(translated("update", "The server refuses file names starting with a dot (%1: %2): the host must "
                                           "allow names starting with a dot, as the release itself holds .htaccess"),
                      {folderPath(), refusal});
    }
    return filled(translated("update", "Cannot make the site's lock %1: %2"), {folderPath(), refusal});
}

SiteLock::Taking SiteLock::take(FtpLink& link)
{
    m_said.clear();
    m_hint.clear();
    if (m_held)
        return Taking::Taken;
    m_run = newReplacementToken();
    std::string takenOver;
    bool absentOnce = false;
    // Each turn ends with the lock made, or one taken over or gone meanwhile: a few suffice
    // unless other runs keep taking and leaving it.
    for (int turn = 0; turn < 4; ++turn) {
        const std::unique_ptr<LinkTask> make = link.beginMakeDir(folderPath());
        const LinkFailure made = make->finish();
        if (!made.failed()) {
            m_since = nowSeconds();
            addLiveRun(m_run); // from now on no run of this process takes it for a leftover
            if (const std::string why = writeOwner(link); !why.empty()) {
                dropLiveRun(m_run);
                link.beginRemove(ownerPath())->finish();
                link.beginRemoveDir(folderPath())->finish();
                m_said = filled(translated("update", "Cannot write the site's lock %1: %2"), {ownerPath(), why});
                return Taking::Failed;
            }
            m_held = true;
            m_said = takenOver;
            return takenOver.empty() ? Taking::Taken : Taking::TakenOver;
        }
        if (!refusedByServer(made)) {
            m_said = filled(translated("update", "Cannot make the site's lock %1: %2"), {folderPath(), failureWords(made)});
            return Taking::Failed;
        }
        const Found found = look(link);
        if (found.absent) {
            if (!absentOnce) {
                absentOnce = true; // its holder may have removed it just now
                continue;
            }
            m_hint.clear();
            m_said = whyNotMade(link, failureWords(made));
            return Taking::Failed;
        }
        if (!found.abandoned)
            return Taking::Held;
        if (takeOver(link, found.seen))
            takenOver = found.reason;
    }
    m_hint.clear();
    m_said = filled(translated("update", "Cannot make the site's lock %1: other runs took it and let it go meanwhile."),
                    {folderPath()});
    return Taking::Failed;
}

std::string SiteLock::refreshIfDue(FtpLink& link)
{
    if (!m_held || m_lost || std::chrono::steady_clock::now() - m_written < m_times.refresh)
        return {};
    const std::optional<std::string> text = readSmallFile(link, ownerPath());
    const std::optional<LockOwner> holder = text ? LockOwner::parse(*text) : std::nullopt;
    if (holder && holder->run != m_run) {
        m_lost = true;
        return filled(translated("update", "The site's lock was taken over meanwhile by process %1 on %2."),
                      {std::to_string(holder->pid), holder->host});
    }
    writeOwner(link); // one that fails leaves the time as it was: the next call tries again
    return {};
}

std::string SiteLock::release(FtpLink& link)
{
    if (!m_held)
        return {};
    m_held = false;
    dropLiveRun(m_run);
    // Written within the refresh time, the lock is ours still: no run takes over one so fresh.
    // Otherwise (refreshes failed, or the link was busy for long) the owner file says.
    std::optional<std::string> text;
    if (m_lost || std::chrono::steady_clock::now() - m_written >= m_times.refresh)
        text = readSmallFile(link, ownerPath());
    if (const std::optional<LockOwner> holder = text ? LockOwner::parse(*text) : std::nullopt;
        holder && holder->run != m_run)
        return filled(translated("update", "The site's lock was taken over meanwhile by process %1 on %2; it is left "
                                           "to that run."),
                      {std::to_string(holder->pid), holder->host});
    link.beginRemove(ownerPath())->finish();
    const std::unique_ptr<LinkTask> removal = link.beginRemoveDir(folderPath());
    if (const LinkFailure& failure = removal->finish(); failure.failed())
        return filled(translated("update", "Cannot remove the site's lock %1: %2. An update from this machine takes it "
                                           "over at once, one from another machine once it is %3 minutes old; or "
                                           "remove the folder."),
                      {folderPath(), failureWords(failure), minutesOf(m_times.stale)});
    return {};
}
