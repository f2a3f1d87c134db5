#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/FolderEntries.h"
#include "update/UploadJob.h"

class FtpLink;
class LinkTask;
class ProgressReporter;

// The files of one site's upload, spread over the site's connections and driven in the one thread.
// A folder is made before any file in it is sent, each missing level once; a template is sent only
// where the server says the site has none (in doubt, the site's own is kept); the first failure
// stops the upload, and the other connections stop
// after their current step. Files sent under names of their own are size-checked once every file
// has arrived (one listing of each folder where the server gives it) and then renamed into place
// (renameIntoPlace).
class UploadPool
{
public:
    // foldersAsked: the remote folders already asked for on this site (see UploadContext).
    // ownNames: files go to their temporary names (UploadJob::sentTo), to be checked and renamed.
    UploadPool(ProgressReporter& progress, std::set<std::string>& foldersAsked, bool ownNames);
    ~UploadPool(); // removes the extracted copies still waiting
    UploadPool(const UploadPool&) = delete;
    UploadPool& operator=(const UploadPool&) = delete;

    void addLink(FtpLink& link); // borrowed; at least one before the first file
    // A connection of the pool's own that logs in while the others work; one that the server
    // refuses is closed and left out. Closed with the pool, or by closeOwnLinks.
    void addConnecting(std::unique_ptr<FtpLink> link);
    // Once every connection has logged in or been refused, when any was refused: how many the
    // upload has, and why the first refused one was.
    std::function<void(std::size_t have, const std::string& why)> onRefused;
    // How many connections the upload was given, those still logging in or refused included.
    std::size_t linkCount() const { return m_lanes.size(); }
    void closeOwnLinks() noexcept;

    // Takes the file, with the extracted copy it owns from now on, and starts what can start.
    void add(UploadJob job);
    // Drives every connection without waiting.
    void pump();
    // Drives and waits until the extracted copies waiting for a connection, with bytes more, stay
    // within the limit of temporary disk, or the upload has stopped.
    void makeRoom(std::uint64_t bytes);
    // Drives and waits until every file given is done with, or until a failure or Cancel has
    // stopped the upload and the steps under way have ended.
    void finish();

    bool stopped() const { return m_answer != 0; }
    bool sending() const; // a file is on its way up
    // The files given, and those of them sent and in place (after renameIntoPlace).
    std::size_t fileCount() const { return m_jobs.size(); }
    std::vector<UploadJob> placed() const;
    // 0 while nothing went wrong; else the first failure's code (the link's error code, or one of
    // UploadAnswer), UploadCanceled for a Cancel.
    unsigned answer() const { return m_answer; }
    // Why the upload failed, when there is more to say than the code: a size that differs, a
    // rename the server refused.
    const std::string& failureText() const { return m_failureText; }

    // After finish without a failure: each file's size is checked, then each file under its own
    // name goes over its target, spread over the connections; where the server refuses to rename
    // over an existing file, the target is deleted first. A Cancel stops the check, but no longer
    // the renames, nor the links' later waits. False, with answer() and failureText() set, when a
    // size differs or a rename failed.
    bool renameIntoPlace();
    // The temporary names of every file sent, or being sent, that is not in place: removed, spread
    // over the connections, whether Cancel is set or not. Failures to remove are left alone: the
    // next run of the site removes what is left.
    void removeOwnNames();
    // How many of the files given are still on the site under their temporary names.
    std::size_t ownNamesLeft() const;
    // Before any file: files that an earlier upload left (absolute names), removed, spread over
    // the connections; how many of them went. Stops at a Cancel.
    std::size_t removeLeftovers(const std::vector<std::string>& names);
    // Before any file: the files of each folder (absolute, with its "/") with their sizes and
    // times, the folders spread over the connections; a folder that could not be listed has
    // none. Stops at a Cancel.
    std::map<std::string, FolderEntries> listFolders(const std::vector<std::string>& folders);
    // The modification time to the second of each file (absolute paths) that the server stats,
    // spread over the connections (FtpLink::beginFileTime); a file it cannot stat has none.
    // Where a listing's times are not exact (SFTP's minutes). Stops at a Cancel.
    std::map<std::string, std::string> fileTimes(const std::vector<std::string>& paths);

    // Called when the server gave no reliable answer whether a template exists at the path: the
    // template is kept as the site's own.
    std::function<void(const std::string& path)> onDoubt;
    // Listings of the site's folders (absolute, with their "/") that the run already has: a
    // template they name is the site's own, with no question to the server. Borrowed.
    void knowFolders(const std::map<std::string, FolderEntries>* folders) { m_siteFolders = folders; }

    // The size check lists each folder with each file's size and time (FtpLink::folderEntries)
    // rather than a long listing, so the files placed keep what the server gave (UploadJob::held).
    void listFolderEntries(bool entries) { m_folderEntries = entries; }

    // Extracted copies may wait for a free connection up to this many bytes.
    static constexpr std::uint64_t kWaitingBytes = 16u * 1024 * 1024;
    // The listings of one site's folders, survey and size check together, hold no more bytes.
    static constexpr std::uint64_t kSiteListingBytes = 16u * 1024 * 1024;

private:
    enum class Step {
        None,
        Login,
        MakeDir,
        Exists,
        Upload,
        Listing,
        Size,
        RemoveTarget,
        Rename,
        ProbeRename,
        ProbeBack,
        RemoveOwnName,
        LookForOwnName,
        RemoveLeftover,
        ListFolder,
        FileTime,
    };
    enum class Phase { Leftovers, Survey, Upload, Check, Rename, Cleanup };
    enum class Listed { No, Now, Yes };
    struct JobState
    {
        UploadJob job;
        std::size_t nextFolder = 0;
        bool existsChecked = false;
        bool uploadStarted = false;
        bool uploaded = false;
        bool inPlace = false; // renamed over its target, or written there
        bool renameRefused = false;
        bool done = false;
    };
    struct Lane
    {
        FtpLink* link = nullptr;
        std::unique_ptr<FtpLink> owned;
        bool refused = false; // its login failed: it takes no work
        std::unique_ptr<LinkTask> task;
        Step step = Step::None;
        std::size_t job = kNoJob;
        std::string folder; // the folder it lists for listFolders
    };
    static constexpr std::size_t kNoJob = static_cast<std::size_t>(-1);

    bool preparing() const; // a lane's job has not started its upload yet
    void loggedIn(Lane& lane);
    void assign();
    void advance(Lane& lane);
    void skipTemplate(Lane& lane); // the site's own template stays; the job is done with
    void advanceRename(Lane& lane);
    void advanceCheck(Lane& lane);
    // The first waiting job a lane may take in the check: not one whose folder is being listed.
    std::deque<std::size_t>::iterator nextToCheck();
    void checkSize(Lane& lane, std::int64_t held); // fails the upload unless the job's size is held
    void takeListing(Lane& lane, const std::string& listing);
    void start(Lane& lane, Step step, std::unique_ptr<LinkTask> task);
    void ended(Lane& lane);
    void release(Lane& lane); // the lane's job is done with; its extracted copy goes
    void fail(Lane& lane, unsigned code, std::string text = {});
    void stop(unsigned code, std::string text); // the same for a step without a job
    // Whether a listing went past a bound of its own or of the site's; the upload stops then,
    // with a line that says which.
    bool listingOverBounds(const LinkTask& task, const std::string& folder);
    bool running() const;
    void wait();
    // Drives and waits until every queued job of the phase is done with and no step runs.
    void drive();
    void queuePhase(Phase phase);

    ProgressReporter& m_progress;
    std::set<std::string>& m_foldersAsked;
    bool m_ownNames;
    Phase m_phase = Phase::Upload;
    std::vector<Lane> m_lanes;
    std::vector<JobState> m_jobs;
    std::deque<std::size_t> m_waiting;
    std::deque<std::string> m_leftovers;
    std::size_t m_leftoversRemoved = 0;
    std::deque<std::string> m_unlisted;               // listFolders: folders still to list
    std::map<std::string, FolderEntries> m_folderFiles; // and what each listing gave
    std::deque<std::string> m_unstated;                 // fileTimes: files still to stat
    std::map<std::string, std::string> m_fileTimes;     // and the time of each
    std::map<std::string, Listed> m_listed; // the check's folders: listed, being listed
    std::uint64_t m_waitingBytes = 0;
    std::uint64_t m_listingBytes = 0; // of every listing of the site so far
    bool m_deleteFirst = false; // the server refused to rename over an existing file
    bool m_folderEntries = false;
    const std::map<std::string, FolderEntries>* m_siteFolders = nullptr;
    unsigned m_answer = 0;
    std::string m_failureText;
    std::string m_refusal; // why the first connection that could not log in could not
};
