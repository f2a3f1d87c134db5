#include "upload/SiteLock.h"

#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <curl/curl.h>

#include "base/LocalProcesses.h"
#include "base/Translation.h"
#include "net/FolderEntries.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "net/RemoteFile.h"
#include "upload/LockFolderFacts.h"
#include "upload/ReplacementNames.h"
#include "upload/SiteFiles.h"

namespace {

// The run that made the lock writes its owner file just after: one not there or not whole yet is
// read again this often, this many times, before the lock counts as one without an owner.
constexpr int kOwnerReads = 8;
constexpr std::chrono::milliseconds kOwnerReadPause{250};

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

// "2026-12-26 10:12:38 UTC", as the log shows a time.
std::string shownTime(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

std::string minutesOf(std::chrono::seconds span)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::minutes>(span).count());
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

struct SiteLock::Found
{
    bool absent = false;    // there is no lock folder: MKD failed for another reason
    bool failed = false;    // what is there is no lock to use: said says why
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
    return localMachineName();
}

std::string SiteLock::hint() const
{
    return m_hint;
}

LockOwner SiteLock::owner() const
{
    LockOwner owner;
    owner.host = machineName();
    owner.pid = currentProcessId();
    owner.boot = currentBootId();
    owner.started = localProcess(owner.pid).started;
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

std::optional<LockOwner> SiteLock::readOwner(FtpLink& link, std::optional<std::string>& text)
{
    for (int read = 1;; ++read) {
        text = readLockFile(link, ownerPath());
        if (std::optional<LockOwner> holder = text ? LockOwner::parse(*text) : std::nullopt)
            return holder;
        if (read == kOwnerReads)
            return std::nullopt;
        std::this_thread::sleep_for(kOwnerReadPause);
    }
}

std::string SiteLock::whyGone(const LockOwner& holder) const
{
    // Another boot under this name (the machine started anew, or a clone or container that
    // shares the name) goes by age; so does another machine. An owner that does not say which
    // boot is taken for one of this boot, as earlier versions wrote them.
    if (holder.host != machineName() || (!holder.boot.empty() && holder.boot != currentBootId()))
        return {};
    const LocalProcess process = localProcess(holder.pid);
    // The process that wrote the file, unless the number now belongs to another one.
    const bool same = process.runs
        && (holder.started == 0 || process.started == 0 || holder.started == process.started);
    const std::string pid = std::to_string(holder.pid);
    if (same && holder.pid == currentProcessId()) {
        if (isLiveRun(holder.run))
            return {};
        return filled(translated("update", "The site's lock was left by an earlier run of this process (%1), which "
                                           "holds it no longer: taken over."),
                      {pid});
    }
    if (same)
        return {};
    return filled(translated("update", "The site's lock was held by process %1 on this machine, which no longer runs: "
                                       "taken over."),
                  {pid});
}

void SiteLock::judgeByAge(FtpLink& link, const LockOwner& holder, Found& found)
{
    const std::string pid = std::to_string(holder.pid);
    m_said = filled(translated("update", "process %1 on %2 has held it since %3 (last refreshed %4)"),
                    {pid, holder.host, shownTime(holder.since), shownTime(holder.refreshed)});
    const std::int64_t written = serverFileTime(link, ownerPath());
    const std::int64_t now = written >= 0 ? serverClock(link, m_siteFolder, m_run) : -1;
    if (written < 0 || now < 0) {
        m_hint = untimedHint();
        return;
    }
    if (now - written > m_times.stale.count()) {
        found.abandoned = true;
        found.reason = filled(translated("update", "The site's lock of process %1 on %2 was last refreshed %3, more "
                                                   "than %4 minutes ago: taken over."),
                              {pid, holder.host, shownTime(written), minutesOf(m_times.stale)});
    }
}

std::string SiteLock::untimedHint() const
{
    return filled(translated("update", "The server gives no time of the lock, or of a file written beside it, so the "
                                       "lock is not taken over for its age. If no run holds it any more, remove the "
                                       "folder %1 from the site and try again."),
                  {folderPath()});
}

SiteLock::Found SiteLock::look(FtpLink& link)
{
    Found found;
    const std::string folder = folderPath();
    m_hint = filled(translated("update", "Wait until that run has ended. If it no longer runs, remove the folder %1 "
                                         "from the site and try again."),
                    {folder});
    const EntryKind kind = kindOfEntry(link, m_siteFolder, kLockFolderName);
    found.absent = kind == EntryKind::Absent;
    found.failed = kind == EntryKind::NotFolder || kind == EntryKind::Untold;
    if (kind == EntryKind::NotFolder)
        m_said = filled(translated("update", "The site's lock %1 is a link or a file, not a folder, and is not used. "
                                             "Remove it from the site and try again."),
                        {folder});
    else if (kind == EntryKind::Untold)
        m_said = filled(translated("update", "The server does not tell whether the site's lock %1 is a folder or a "
                                             "link, so it is not used. Remove it from the site and try again."),
                        {folder});
    if (kind != EntryKind::Folder)
        return found;

    std::optional<std::string> text;
    const std::optional<LockOwner> holder = readOwner(link, text);
    found.seen = text.value_or(std::string());
    if (holder) {
        found.reason = whyGone(*holder);
        found.abandoned = !found.reason.empty();
        if (!found.abandoned)
            judgeByAge(link, *holder, found);
        return found;
    }
    lookUnowned(link, text.has_value(), found);
    return found;
}

void SiteLock::lookUnowned(FtpLink& link, bool ownerFile, Found& found)
{
    // No owner to read: a run stopped between making the folder and writing its file, or it
    // has gone meanwhile.
    if (kindOfEntry(link, m_siteFolder, kLockFolderName) == EntryKind::Absent) {
        found.absent = true;
        return;
    }
    const std::string folder = folderPath();
    std::int64_t made = ownerFile ? serverFileTime(link, ownerPath()) : -1;
    if (made < 0)
        made = serverFileTime(link, folder);
    const std::int64_t now = made >= 0 ? serverClock(link, m_siteFolder, m_run) : -1;
    if (made >= 0 && now >= 0 && now - made > m_times.stale.count()) {
        found.abandoned = true;
        found.reason = filled(translated("update", "The site's lock %1 names no run and dates from %2, more than %3 "
                                                   "minutes ago: taken over."),
                              {folder, shownTime(made), minutesOf(m_times.stale)});
        return;
    }
    if (made >= 0)
        m_said = filled(translated("update", "a run that left no readable owner in %1 has held it since %2"),
                        {folder, shownTime(made)});
    else
        m_said = filled(translated("update", "a run that left no readable owner in %1 holds it; the server does not "
                                             "say since when, so it counts as held"),
                        {folder});
    if (made < 0 || now < 0)
        m_hint = untimedHint();
}

bool SiteLock::takeOver(FtpLink& link, const std::string& seen, std::string& note)
{
    // Moved aside first: of several runs that found the same abandoned lock, one moves it, and
    // one makes the new one. What was moved is checked: a run that took the lock over just
    // before this one (and so wrote a new owner) gets it back.
    const std::string aside = folderPath() + "-" + m_run;
    if (link.beginRename(folderPath(), aside)->finish().failed())
        return false;
    if (readLockFile(link, aside + "/" + kLockOwnerName).value_or(std::string()) != seen) {
        link.beginRename(aside, folderPath())->finish();
        return false;
    }
    link.beginRemove(aside + "/" + kLockOwnerName)->finish();
    const std::unique_ptr<LinkTask> removal = link.beginRemoveDir(aside);
    if (const LinkFailure& failure = removal->finish(); failure.failed())
        note = filled(translated("update", "The old lock stays on the site as %1 (%2): remove that folder."),
                      {aside, failureWords(failure)});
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
        if (!made.failed())
            return madeBy(link, takenOver);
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
        if (found.failed) {
            m_hint.clear();
            return Taking::Failed;
        }
        if (!found.abandoned)
            return Taking::Held;
        if (std::string note; takeOver(link, found.seen, note))
            takenOver = note.empty() ? found.reason : found.reason + " " + note;
    }
    m_hint.clear();
    m_said = filled(translated("update", "Cannot make the site's lock %1: other runs took it and let it go meanwhile."),
                    {folderPath()});
    return Taking::Failed;
}

SiteLock::Taking SiteLock::madeBy(FtpLink& link, const std::string& takenOver)
{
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

std::string SiteLock::refreshIfDue(FtpLink& link)
{
    if (!m_held || m_lost || std::chrono::steady_clock::now() - m_written < m_times.refresh)
        return {};
    const std::optional<std::string> text = readLockFile(link, ownerPath());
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
        text = readLockFile(link, ownerPath());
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
