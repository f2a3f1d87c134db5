#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/FolderEntries.h"
#include "net/LinkFailure.h"
#include "upload/ConnectionPool.h"
#include "upload/FileUploads.h"
#include "upload/LeftoverRemoval.h"
#include "upload/SentBytes.h"
#include "upload/UploadJob.h"
#include "upload/UploadLedger.h"

class FtpLink;
class RenameBatch;
class UploadReporter;

// The files of one site's upload, spread over the site's connections and driven in the one thread:
// the connections (upload/ConnectionPool.h) and the ledger of the files (upload/UploadLedger.h),
// with one phase at a time on them. A folder is made before any file in it is sent, each missing
// level once; a template is sent only where the site has none; the first failure stops the
// upload, and the other connections stop after their current step. Files sent under names of
// their own are size-checked once every file has arrived and then renamed into place
// (renameIntoPlace). A template is sent only where the server says the site has none (in doubt,
// the site's own is kept).
class UploadPool
{
public:
    // foldersAsked: the remote folders already asked for on this site (see UploadContext).
    // ownNames: files go to their temporary names (UploadJob::sentTo), to be checked and renamed.
    UploadPool(UploadReporter& reporter, std::set<std::string>& foldersAsked, bool ownNames);
    ~UploadPool();
    UploadPool(const UploadPool&) = delete;
    UploadPool& operator=(const UploadPool&) = delete;

    void addLink(FtpLink& link); // borrowed; at least one before the first file
    // A connection of the pool's own that logs in while the others work, holding unit of its
    // host's budget; one that the server refuses is closed and left out, and one that another
    // site of the host waits for goes back after its current step (upload/ConnectionPool.h).
    // Closed with the pool, or by closeOwnLinks.
    void addConnecting(std::unique_ptr<FtpLink> link, HostBudget::Lease unit = {});
    // Once every connection has logged in or been refused, when any was refused: how many the
    // upload has, and why the first refused one was.
    std::function<void(std::size_t have, const std::string& why)> onRefused;
    // Called with the borrowed link each time it is free between steps (upload/ConnectionPool.h).
    std::function<void(FtpLink& link)> betweenSteps;
    // How many connections the upload was given, those still logging in or refused included.
    std::size_t linkCount() const { return m_connections.linkCount(); }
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
    // Every file of the package has been given (or left out): the bytes to send are known, and
    // the reporter hears how many of them have gone (upload/SentBytes.h) from now on.
    void allFilesGiven() { m_sentBytes.allGiven(); }

    bool stopped() const { return m_ledger.stopped(); }
    bool sending() const { return m_connections.sending(); } // a file is on its way up
    // The files given, and those of them sent and in place (after renameIntoPlace).
    std::size_t fileCount() const { return m_ledger.files().size(); }
    std::vector<UploadJob> placed() const;
    // None while nothing went wrong; else the first failure, UploadProblem::Canceled (ours) for
    // a Cancel.
    const LinkFailure& failure() const { return m_ledger.failure(); }
    // Why the upload failed, when there is more to say than the code: a size that differs, a
    // rename the server refused.
    const std::string& failureText() const { return m_ledger.failureText(); }

    // After finish without a failure: each file's size is checked (upload/SizeCheck.h) and its
    // permission bits made those of the file it replaces (upload/FileModes.h), while
    // the renames' own connection logs in (see renameIntoPlace). A Cancel stops the check. False, with failure() and failureText() set, when a size differs.
    bool checkSizes();
    // After checkSizes: whether each file's target exists (upload/TargetSurvey.h).
    void surveyTargets();
    // After checkSizes: each file under its own name goes over its target
    // (upload/RenamesIntoPlace.h), spread over the connections, the old target first kept aside
    // under a name made with keepToken unless it is empty. A Cancel no longer stops the renames,
    // nor the links' later waits. False, with failure() and failureText() set, when a rename
    // failed. Over FTP, with enough renames for it, a free connection of the pool's own gives its
    // place to one that sends them in a row (net/RenameBatch.h), whose waits are on a thread of
    // its own; the window is kept alive meanwhile.
    bool renameIntoPlace(const std::string& keepToken = {});
    // Asked before the renames would go in a row (see renameIntoPlace): false sends them one at
    // a time. Empty: they may go in a row.
    std::function<bool()> mayRenameInARow;
    // Called once the server has not taken the renames in a row, after the log said so: the
    // rest went one at a time.
    std::function<void()> onOneRenameAtATime;
    // Called once renames that went in a row have ended, after onOneRenameAtATime if they broke.
    std::function<void()> onRenamesInARowDone;
    // Whether the host refused to change a file's mode earlier in the run (upload/FileModes.h),
    // and what is called once it refuses now.
    void modesRefused(bool refused) { m_modesRefused = refused; }
    std::function<void()> onModesRefused;
    // Stops the upload with a failure of its own, text saying why.
    void failWith(std::string text) { m_ledger.failOurs(UploadProblem::NotKept, std::move(text)); }
    // The files kept aside by the renames: the old target of each is under its kept name.
    std::vector<UploadJob> keptAside() const;
    // The files whose target the survey found absent, and the rest (the owner's templates left out).
    std::vector<UploadJob> sentWhereTarget(TargetState state) const;
    // The temporary names of every file sent, or being sent, that is not in place: removed, spread
    // over the connections, whether Cancel is set or not (upload/OwnNameCleanup.h).
    void removeOwnNames();
    // How many of the files given are still on the site under their temporary names.
    std::size_t ownNamesLeft() const;
    // Before any file: files that an earlier upload left (absolute names), removed, spread over
    // the connections; how many of them went, and whether all are gone. Stops at a Cancel.
    LeftoversRemoved removeLeftovers(const std::vector<std::string>& names);
    // Names of ours (absolute) removed, spread over the connections, whether a failure or Cancel
    // has stopped the upload or not; the waits are no longer abandoned.
    void removeOurNames(const std::vector<std::string>& names);
    // Before any file: the files of each folder (absolute, with its "/") with their sizes and
    // times, the folders spread over the connections; a folder that could not be listed has
    // none. Stops at a Cancel.
    std::map<std::string, FolderEntries> listFolders(const std::vector<std::string>& folders);
    // The modification time to the second of each file (absolute paths) that the server stats,
    // spread over the connections (upload/FileTimes.h); a file it cannot stat has none. Stops at
    // a Cancel.
    std::map<std::string, std::string> fileTimes(const std::vector<std::string>& paths);

    // Called when the server gave no reliable answer whether a template exists at the path: the
    // template is kept as the site's own.
    std::function<void(const std::string& path)> onDoubt;
    // Listings of the site's folders (absolute, with their "/") that the run already has: a
    // template they name is the site's own, with no question to the server. Borrowed.
    void knowFolders(const std::map<std::string, FolderEntries>* folders) { m_uploads.knowFolders(folders); }

    // The size check lists each folder with each file's size and time (FtpLink::folderEntries)
    // rather than a long listing, so the files placed keep what the server gave (UploadJob::held).
    void listFolderEntries(bool entries) { m_folderEntries = entries; }

    // Extracted copies may wait for a free connection up to this many bytes.
    static constexpr std::uint64_t kWaitingBytes = 16u * 1024 * 1024;
    // The listings of one site's folders, survey and size check together, hold no more bytes.
    static constexpr std::uint64_t kSiteListingBytes = UploadLedger::kSiteListingBytes;
    // Renames in a row pay for a login of their own (a few round trips) from this many a
    // connection on.
    static constexpr std::size_t kRenamesForABatch = 4;

private:
    void pump(PoolPhase& phase);
    // Drives and waits until no step runs on any connection.
    void drive(PoolPhase& phase);
    // A batch in place of a free connection of the pool's own, where the renames are enough for one.
    std::unique_ptr<RenameBatch> renameBatch(std::size_t renames);

    UploadReporter& m_reporter;
    // Declared in this order so that the connections close before the extracted copies go.
    UploadLedger m_ledger;
    ConnectionPool m_connections;
    FileUploads m_uploads;
    SentBytes m_sentBytes;
    // The batch of the renames: it logs in while the sizes are checked, and once the renames
    // have ended it says QUIT on its own thread while the site's last steps go on.
    // The unit of the host's budget of the connection the batch took the place of, held while
    // the pool lives (declared first: given back after the batch has ended).
    HostBudget::Lease m_batchUnit;
    std::unique_ptr<RenameBatch> m_batch;
    bool m_folderEntries = false;
    bool m_modesRefused = false;
};
