#include "update/UploadPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>

#include "base/FailureText.h"
#include "base/LocalFile.h"
#include "base/Translation.h"
#include "net/FolderEntries.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "update/ProgressReporter.h"
#include "update/ProgressView.h"
#include "update/UploadCallback.h"

namespace {

// While the temporary names go, a Cancel no longer abandons anything: they are few round trips,
// and what they leave the next run would have to remove.
WaitHook pumpOnly(ProgressReporter& progress)
{
    return [&progress](bool) {
        progress.PumpMessages();
        return WaitAnswer::GoOn;
    };
}

// A rename refused at its first half (RNFR): the file cannot be renamed at all.
constexpr std::int64_t kSourceRefused = 1;
// The free name of the probe of whether the server renames files at all.
constexpr const char* kProbeSuffix = "-0";

// A failed task's code as the upload's answer.
unsigned codeOf(const LinkTask& task)
{
    return task.code() != 0 ? static_cast<unsigned>(task.code()) : unsigned(UploadFailedNoCode);
}

std::string noRenames(const UploadJob& job, const std::string& why)
{
    return filled(translated("update", "The server does not rename %1%2: with SafeReplace=0 in the site list its files are "
                                      "written in place"),
                  {job.sentTo, why.empty() ? std::string() : " (" + why + ")"});
}

std::string sizesSent(const UploadJob& job)
{
    if (job.noCrBytes != job.sentBytes)
        return filled(translated("update", "%1 (or %2 with CR LF line ends, or %3 without any CR)"),
                      {std::to_string(job.sentBytes), std::to_string(job.crlfBytes), std::to_string(job.noCrBytes)});
    if (job.crlfBytes == job.sentBytes)
        return std::to_string(job.sentBytes);
    return filled(translated("update", "%1 (or %2 with CR LF line ends)"),
                  {std::to_string(job.sentBytes), std::to_string(job.crlfBytes)});
}

} // namespace

UploadPool::UploadPool(ProgressReporter& progress, std::set<std::string>& foldersAsked, bool ownNames)
    : m_progress(progress)
    , m_foldersAsked(foldersAsked)
    , m_ownNames(ownNames)
{
}

UploadPool::~UploadPool()
{
    closeOwnLinks();
    for (JobState& state : m_jobs) {
        if (!state.done)
            removeLocalFile(state.job.localPath);
    }
}

void UploadPool::addLink(FtpLink& link)
{
    Lane lane;
    lane.link = &link;
    m_lanes.push_back(std::move(lane));
}

void UploadPool::addConnecting(std::unique_ptr<FtpLink> link)
{
    Lane lane;
    lane.link = link.get();
    lane.owned = std::move(link);
    m_lanes.push_back(std::move(lane));
    Lane& added = m_lanes.back();
    start(added, Step::Login, added.link->beginLogin());
}

void UploadPool::closeOwnLinks() noexcept
{
    for (Lane& lane : m_lanes) {
        lane.task.reset();
        if (lane.owned)
            lane.owned->Close();
    }
}

void UploadPool::loggedIn(Lane& lane)
{
    try {
        lane.link->finishLogin();
    } catch (const std::exception& e) {
        lane.refused = true;
        lane.link->Close();
        if (m_refusal.empty())
            m_refusal = ::failureText(e);
    }
    const bool connecting = std::any_of(m_lanes.begin(), m_lanes.end(), [](const Lane& other) {
        return other.step == Step::Login;
    });
    if (!connecting && !m_refusal.empty() && !m_progress.m_bCancel && onRefused) {
        const auto have = std::count_if(m_lanes.begin(), m_lanes.end(), [](const Lane& other) { return !other.refused; });
        onRefused(static_cast<std::size_t>(have), m_refusal);
        m_refusal.clear();
    }
}

void UploadPool::add(UploadJob job)
{
    JobState state;
    state.job = std::move(job);
    m_waitingBytes += state.job.bytes;
    m_jobs.push_back(std::move(state));
    m_waiting.push_back(m_jobs.size() - 1);
    pump();
}

bool UploadPool::running() const
{
    return std::any_of(m_lanes.begin(), m_lanes.end(), [](const Lane& lane) { return lane.task != nullptr; });
}

void UploadPool::pump()
{
    for (Lane& lane : m_lanes) {
        if (lane.task && lane.task->poll())
            ended(lane);
    }
    // Once the renames have begun they all go on: the site then holds the new release whole.
    if (!stopped() && m_progress.m_bCancel && m_phase != Phase::Rename)
        m_answer = UploadCanceled;
    assign();
}

bool UploadPool::preparing() const
{
    return std::any_of(m_lanes.begin(), m_lanes.end(), [this](const Lane& lane) {
        return lane.job != kNoJob && m_phase == Phase::Upload && !m_jobs[lane.job].uploadStarted;
    });
}

void UploadPool::assign()
{
    for (Lane& lane : m_lanes) {
        if (stopped() && m_phase != Phase::Cleanup)
            return;
        if (lane.job != kNoJob || lane.task || lane.refused)
            continue;
        if (m_phase == Phase::Leftovers) {
            if (m_leftovers.empty())
                return;
            const std::string name = m_leftovers.front();
            m_leftovers.pop_front();
            start(lane, Step::RemoveLeftover, lane.link->beginRemove(name));
            continue;
        }
        if (m_phase == Phase::Survey && m_unlisted.empty() && !m_unstated.empty()) {
            lane.folder = m_unstated.front(); // the file's path
            m_unstated.pop_front();
            start(lane, Step::FileTime, lane.link->beginFileTime(lane.folder));
            continue;
        }
        if (m_phase == Phase::Survey) {
            if (m_unlisted.empty())
                return;
            lane.folder = m_unlisted.front();
            m_unlisted.pop_front();
            start(lane, Step::ListFolder, lane.link->beginFolderEntries(lane.folder));
            continue;
        }
        // Files start in the package's order, one after another: while one has its folders made
        // or its template looked for, the next waits. So every folder exists before any file in
        // it is sent, and the site owner's template is known to be there or not before anything
        // is sent in its place.
        if (m_waiting.empty() || (m_phase == Phase::Upload && preparing()))
            return;
        const auto next = m_phase == Phase::Check ? nextToCheck() : m_waiting.begin();
        if (next == m_waiting.end())
            return;
        lane.job = *next;
        m_waiting.erase(next);
        if (m_phase == Phase::Upload) {
            m_waitingBytes -= m_jobs[lane.job].job.bytes;
            advance(lane);
        } else if (m_phase == Phase::Check) {
            advanceCheck(lane);
        } else {
            advanceRename(lane);
        }
    }
}

void UploadPool::start(Lane& lane, Step step, std::unique_ptr<LinkTask> task)
{
    lane.step = step;
    lane.task = std::move(task);
    if (lane.task->ended())
        ended(lane); // refused before anything was sent
}

void UploadPool::advance(Lane& lane)
{
    JobState& state = m_jobs[lane.job];
    UploadJob& job = state.job;
    if (stopped()) {
        release(lane);
        return;
    }
    while (state.nextFolder < job.folders.size()) {
        const std::string& folder = job.folders[state.nextFolder];
        if (m_foldersAsked.insert(folder).second) {
            start(lane, Step::MakeDir, lane.link->beginMakeDir(folder)); // an existing folder refuses harmlessly
            return;
        }
        ++state.nextFolder;
    }
    if (job.isTemplate && !state.existsChecked) {
        // A listing of its folder that names it answers at once; one that does not is asked
        // again, since a listing names regular files only.
        const std::string folder = job.remotePath.substr(0, job.remotePath.rfind('/') + 1);
        if (m_siteFolders != nullptr) {
            const auto listed = m_siteFolders->find(folder);
            if (listed != m_siteFolders->end() && listed->second.count(job.remotePath.substr(folder.size())) != 0) {
                state.existsChecked = true;
                skipTemplate(lane);
                return;
            }
        }
        start(lane, Step::Exists, lane.link->beginExists(job.remotePath));
        return;
    }
    if (!state.uploadStarted) {
        m_progress.view().showFileCount(job.fileNumber, job.fileCount);
        m_progress.SetOperation(
            (filled(translated("update", "Uploading %1 => %2"), {job.nameInCabinet, job.remotePath}) + " ").c_str());
        // SetOperation let pending input run: a Cancel pressed now lands here.
        if (m_progress.m_bCancel) {
            fail(lane, UploadCanceled);
            return;
        }
        if (job.nameless) {
            fail(lane, UploadNameInvalid);
            return;
        }
        state.uploadStarted = true;
        start(lane, Step::Upload, lane.link->beginUpload(job.localPath, job.sentTo, job.binary, m_ownNames));
        return;
    }
    release(lane);
}

void UploadPool::skipTemplate(Lane& lane)
{
    m_progress.SetOperation(filled(translated("update", "Skipping %1"), {m_jobs[lane.job].job.remotePath}).c_str());
    if (m_progress.m_bCancel)
        fail(lane, UploadCanceled);
    else
        release(lane);
}

void UploadPool::ended(Lane& lane)
{
    const std::unique_ptr<LinkTask> task = std::move(lane.task);
    const Step step = lane.step;
    lane.step = Step::None;
    if (step == Step::Login) {
        loggedIn(lane);
        return;
    }
    if (step == Step::RemoveLeftover) {
        m_leftoversRemoved += task->succeeded() ? 1 : 0;
        return;
    }
    if (step == Step::FileTime) {
        if (task->succeeded() && isExactTime(task->text))
            m_fileTimes[lane.folder] = task->text;
        return;
    }
    if (step == Step::ListFolder) {
        if (!listingOverBounds(*task, lane.folder) && task->succeeded())
            m_folderFiles[lane.folder] = lane.link->folderEntriesIn(task->text);
        return;
    }
    JobState& state = m_jobs[lane.job];
    const UploadJob& job = state.job;
    switch (step) {
    case Step::MakeDir:
        ++state.nextFolder;
        advance(lane);
        break;
    case Step::Exists:
        state.existsChecked = true;
        // A server that gives no reliable answer may well hold the owner's own template: it is
        // kept, never replaced by the stock one.
        if (!task->succeeded() && onDoubt)
            onDoubt(job.remotePath);
        if (!task->succeeded() || task->value > 0) {
            skipTemplate(lane);
            break;
        }
        advance(lane);
        break;
    case Step::Upload:
        if (!task->succeeded()) {
            // A Cancel's own doing when Cancel is set: see fail. Else the file and the server's
            // words say why.
            fail(lane, codeOf(*task),
                 task->text.empty() ? std::string()
                                    : filled(translated("update", "Cannot send %1: %2"), {job.remotePath, task->text}));
            break;
        }
        state.uploaded = true;
        state.inPlace = !m_ownNames;
        advance(lane);
        break;
    case Step::Listing:
        if (const std::string folder = job.sentTo.substr(0, job.sentTo.rfind('/') + 1);
            listingOverBounds(*task, folder)) {
            m_listed[folder] = Listed::Yes; // no other job of the folder waits for it
            release(lane);
            break;
        }
        takeListing(lane, task->succeeded() ? task->text : std::string());
        break;
    case Step::Size:
        if (task->succeeded()) {
            checkSize(lane, task->value);
        } else {
            fail(lane, codeOf(*task),
                 filled(translated("update", "The server gives no size of %1 as uploaded"), {job.remotePath}));
        }
        break;
    case Step::RemoveTarget:
        start(lane, Step::Rename, lane.link->beginRename(job.sentTo, job.remotePath));
        break;
    case Step::Rename:
        if (task->succeeded()) {
            state.inPlace = true;
            release(lane);
        } else if (!state.renameRefused && m_deleteFirst) {
            state.renameRefused = true;
            start(lane, Step::RemoveTarget, lane.link->beginRemove(job.remotePath));
        } else if (!state.renameRefused && task->value != kSourceRefused) {
            // Perhaps a server that will not rename over an existing file. Before any old file is
            // deleted for it, the new one is renamed to a free name and back: a server that
            // renames nothing at all must not lose the site's files.
            state.renameRefused = true;
            start(lane, Step::ProbeRename, lane.link->beginRename(job.sentTo, job.sentTo + kProbeSuffix));
        } else if (!state.renameRefused) {
            fail(lane, codeOf(*task),
                 noRenames(job, task->text));
        } else {
            fail(lane, codeOf(*task),
                 filled(translated("update", "Cannot rename %1 to %2%3"),
                        {job.sentTo, job.remotePath, task->text.empty() ? std::string() : ": " + task->text}));
        }
        break;
    case Step::ProbeRename:
        if (!task->succeeded()) {
            fail(lane, codeOf(*task), noRenames(job, task->text));
            break;
        }
        state.job.sentTo += kProbeSuffix;
        start(lane, Step::ProbeBack,
              lane.link->beginRename(job.sentTo, job.sentTo.substr(0, job.sentTo.size() - std::strlen(kProbeSuffix))));
        break;
    case Step::ProbeBack:
        if (!task->succeeded()) {
            fail(lane, codeOf(*task), noRenames(job, task->text));
            break;
        }
        // The server renames files, only not over an existing one: the target goes first, from
        // now on for every file of the site.
        state.job.sentTo.resize(job.sentTo.size() - std::strlen(kProbeSuffix));
        if (!m_deleteFirst) {
            m_deleteFirst = true;
            m_progress.AppendLog((translated("update", "The server does not rename a file over an existing one: each old "
                                                    "file is deleted just before its new one takes its name.")
                                  + "\r\n")
                                     .c_str());
        }
        start(lane, Step::RemoveTarget, lane.link->beginRemove(job.remotePath));
        break;
    case Step::RemoveOwnName:
        if (task->succeeded()) {
            state.uploadStarted = false; // nothing of it is left on the site
            release(lane);
        } else {
            // Refused: an upload that was abandoned may never have made its file.
            start(lane, Step::LookForOwnName, lane.link->beginSize(job.sentTo));
        }
        break;
    case Step::LookForOwnName:
        if (const long code = task->code(); code == 550 || code == 450 || code == CURLE_REMOTE_FILE_NOT_FOUND)
            state.uploadStarted = false;
        release(lane);
        break;
    case Step::None:
    case Step::Login:
    case Step::RemoveLeftover:
    case Step::ListFolder:
    case Step::FileTime:
        break;
    }
}

namespace {

std::string folderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace

std::deque<std::size_t>::iterator UploadPool::nextToCheck()
{
    return std::find_if(m_waiting.begin(), m_waiting.end(), [this](std::size_t job) {
        return m_listed[folderOf(m_jobs[job].job.sentTo)] != Listed::Now;
    });
}

void UploadPool::advanceCheck(Lane& lane)
{
    if (stopped()) {
        release(lane);
        return;
    }
    const UploadJob& job = m_jobs[lane.job].job;
    Listed& listed = m_listed[folderOf(job.sentTo)];
    if (listed == Listed::No) {
        listed = Listed::Now;
        start(lane, Step::Listing,
              m_folderEntries ? lane.link->beginFolderEntries(folderOf(job.sentTo))
                              : lane.link->beginListing(folderOf(job.sentTo)));
        return;
    }
    start(lane, Step::Size, lane.link->beginSize(job.sentTo));
}

void UploadPool::takeListing(Lane& lane, const std::string& listing)
{
    const std::string folder = folderOf(m_jobs[lane.job].job.sentTo);
    m_listed[folder] = Listed::Yes;
    const FolderEntries entries = m_folderEntries ? lane.link->folderEntriesIn(listing) : longListingEntries(listing);
    // The size the listing gives for a job of the folder, -1 for none; with sizes and times,
    // the job keeps its entry for the manifest.
    const auto listedSize = [&](std::size_t job) {
        UploadJob& listed = m_jobs[job].job;
        const auto found = folderOf(listed.sentTo) == folder ? entries.find(listed.sentTo.substr(folder.size()))
                                                             : entries.end();
        if (found == entries.end())
            return std::int64_t(-1);
        if (m_folderEntries)
            listed.held = found->second;
        return found->second.size;
    };
    // The folder's other files: those the listing names are checked now, the rest by a size each.
    for (auto it = m_waiting.begin(); it != m_waiting.end() && !stopped();) {
        const std::int64_t held = listedSize(*it);
        if (held < 0) {
            ++it;
            continue;
        }
        Lane checker;
        checker.job = *it;
        it = m_waiting.erase(it);
        checkSize(checker, held);
    }
    const std::int64_t held = listedSize(lane.job);
    if (held >= 0)
        checkSize(lane, held);
    else
        start(lane, Step::Size, lane.link->beginSize(m_jobs[lane.job].job.sentTo));
}

void UploadPool::checkSize(Lane& lane, std::int64_t held)
{
    const UploadJob& job = m_jobs[lane.job].job;
    // A server's ASCII mode may store a text's line ends as LF or CR LF, and may drop even a CR
    // that ends no line; any other size is a file that did not arrive whole.
    const auto size = static_cast<std::uint64_t>(held);
    if (size != job.sentBytes && size != job.crlfBytes && size != job.noCrBytes)
        fail(lane, UploadSizeDiffers,
             filled(translated("update", "The server holds %1 bytes of %2 where %3 were sent"),
                    {std::to_string(held), job.remotePath, sizesSent(job)}));
    else
        release(lane);
}

void UploadPool::advanceRename(Lane& lane)
{
    if (m_phase == Phase::Cleanup) {
        start(lane, Step::RemoveOwnName, lane.link->beginRemove(m_jobs[lane.job].job.sentTo));
        return;
    }
    if (stopped()) {
        release(lane);
        return;
    }
    const UploadJob& job = m_jobs[lane.job].job;
    if (m_deleteFirst) {
        m_jobs[lane.job].renameRefused = true;
        start(lane, Step::RemoveTarget, lane.link->beginRemove(job.remotePath));
    } else {
        start(lane, Step::Rename, lane.link->beginRename(job.sentTo, job.remotePath));
    }
}

void UploadPool::release(Lane& lane)
{
    JobState& state = m_jobs[lane.job];
    if (m_phase == Phase::Upload) {
        removeLocalFile(state.job.localPath);
        state.done = true;
    }
    lane.job = kNoJob;
    lane.step = Step::None;
}

void UploadPool::fail(Lane& lane, unsigned code, std::string text)
{
    if (!stopped()) {
        m_answer = m_progress.m_bCancel ? unsigned(UploadCanceled) : code;
        m_failureText = std::move(text);
    }
    release(lane);
}

void UploadPool::stop(unsigned code, std::string text)
{
    if (!stopped()) {
        m_answer = m_progress.m_bCancel ? unsigned(UploadCanceled) : code;
        m_failureText = std::move(text);
    }
}

bool UploadPool::listingOverBounds(const LinkTask& task, const std::string& folder)
{
    const long code = task.code();
    if ((code == CURLE_FILESIZE_EXCEEDED || code == CURLE_OPERATION_TIMEDOUT) && !task.text.empty()) {
        stop(static_cast<unsigned>(code), task.text);
        return true;
    }
    m_listingBytes += task.succeeded() ? task.text.size() : 0;
    if (m_listingBytes <= kSiteListingBytes)
        return false;
    stop(CURLE_FILESIZE_EXCEEDED,
         filled(translated("update", "The listing of %1 takes the listings of this site past %2 MB in all"),
                {folder, std::to_string(kSiteListingBytes / (1024 * 1024))}));
    return true;
}

void UploadPool::wait()
{
    std::vector<LinkTask*> tasks;
    for (Lane& lane : m_lanes) {
        if (lane.task)
            tasks.push_back(lane.task.get());
    }
    if (!tasks.empty())
        LinkTask::waitForAny(tasks);
}

void UploadPool::makeRoom(std::uint64_t bytes)
{
    pump();
    const auto roomy = [&] {
        if (m_waitingBytes + bytes <= kWaitingBytes)
            return true;
        // A file above the limit is extracted only once nothing waits and a connection is free.
        return m_waiting.empty() && std::any_of(m_lanes.begin(), m_lanes.end(), [](const Lane& lane) {
                   return lane.job == kNoJob && !lane.task && !lane.refused;
               });
    };
    while (!stopped() && !roomy() && running()) {
        wait();
        pump();
    }
}

void UploadPool::drive()
{
    pump();
    const auto work = [this] {
        return !m_waiting.empty() || !m_leftovers.empty() || !m_unlisted.empty() || !m_unstated.empty();
    };
    while (running() || (work() && (!stopped() || m_phase == Phase::Cleanup))) {
        if (!running())
            break; // nothing can start any more: the upload has stopped
        wait();
        pump();
    }
}

void UploadPool::finish()
{
    drive();
}

void UploadPool::queuePhase(Phase phase)
{
    m_phase = phase;
    m_waiting.clear();
    for (std::size_t i = 0; i < m_jobs.size(); ++i) {
        const JobState& state = m_jobs[i];
        if (state.uploadStarted && !state.inPlace)
            m_waiting.push_back(i);
    }
}

bool UploadPool::renameIntoPlace()
{
    if (stopped() || !m_ownNames)
        return !stopped();
    queuePhase(Phase::Check);
    drive();
    if (stopped())
        return false;
    // A Cancel from now on is seen before the next site, as one during a site's last steps: the
    // renames, custom.css and version.txt complete the site's new release.
    for (Lane& lane : m_lanes) {
        if (!lane.refused)
            lane.link->setWaitHook(pumpOnly(m_progress));
    }
    queuePhase(Phase::Rename);
    if (!m_waiting.empty())
        m_progress.SetOperation(translated("update", "Putting the new files in place").c_str());
    drive();
    return !stopped();
}

void UploadPool::removeOwnNames()
{
    if (!m_ownNames)
        return;
    drive(); // whatever still runs ends first
    for (Lane& lane : m_lanes) {
        if (!lane.refused)
            lane.link->setWaitHook(pumpOnly(m_progress));
    }
    queuePhase(Phase::Cleanup);
    drive();
}

std::size_t UploadPool::removeLeftovers(const std::vector<std::string>& names)
{
    const Phase phase = m_phase;
    m_phase = Phase::Leftovers;
    m_leftovers.assign(names.begin(), names.end());
    m_leftoversRemoved = 0;
    drive();
    m_leftovers.clear();
    m_phase = phase;
    return m_leftoversRemoved;
}

std::map<std::string, FolderEntries> UploadPool::listFolders(const std::vector<std::string>& folders)
{
    const Phase phase = m_phase;
    m_phase = Phase::Survey;
    m_unlisted.assign(folders.begin(), folders.end());
    m_folderFiles.clear();
    drive();
    m_unlisted.clear();
    m_phase = phase;
    std::map<std::string, FolderEntries> listed = std::move(m_folderFiles);
    m_folderFiles.clear();
    return listed;
}

std::map<std::string, std::string> UploadPool::fileTimes(const std::vector<std::string>& paths)
{
    const Phase phase = m_phase;
    m_phase = Phase::Survey;
    m_unstated.assign(paths.begin(), paths.end());
    m_fileTimes.clear();
    drive();
    m_unstated.clear();
    m_phase = phase;
    std::map<std::string, std::string> times = std::move(m_fileTimes);
    m_fileTimes.clear();
    return times;
}

std::size_t UploadPool::ownNamesLeft() const
{
    return static_cast<std::size_t>(std::count_if(m_jobs.begin(), m_jobs.end(), [](const JobState& state) {
        return state.uploadStarted && !state.inPlace;
    }));
}

bool UploadPool::sending() const
{
    return std::any_of(m_lanes.begin(), m_lanes.end(), [](const Lane& lane) { return lane.step == Step::Upload; });
}

std::vector<UploadJob> UploadPool::placed() const
{
    std::vector<UploadJob> jobs;
    for (const JobState& state : m_jobs) {
        if (state.uploaded && state.inPlace)
            jobs.push_back(state.job);
    }
    return jobs;
}
