#include "upload/SiteJournal.h"

#include <algorithm>
#include <curl/curl.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/Translation.h"
#include "net/FolderEntries.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "net/RemoteFile.h"
#include "net/TransferError.h"
#include "upload/ReplacementNames.h"
#include "upload/UploadLedger.h"
#include "upload/UploadPool.h"
#include "upload/UploadReporter.h"

namespace {

std::string folderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

// A journal names one temporary name for each file of a package and the manifest's: no run
// makes more than this many, so no more are ever removed for one journal, nor more folders
// listed to find them.
constexpr std::size_t kMostLeftovers = 20000;
constexpr std::size_t kMostLeftoverFolders = 500;
// A journal is read to this many bytes at most, as the manifest is.
constexpr std::size_t kJournalBytes = 16u * 1024 * 1024;
constexpr std::size_t kLongestJournalLine = 4096;

// The lines of the site's journal, the first kMostLeftovers + 1 of them; nullopt when it has
// none. Raises TransferError, naming the journal and the server, for one that is too long or
// comes too slowly: the update stops before anything is removed or sent.
std::optional<std::vector<std::string>> readJournal(FtpLink& link, const std::string& path, const std::string& server,
                                                    const FolderEntries* siteListing)
{
    // A size answers in one round trip where a read would take several, and mostly there is none.
    // A listing that shows names of ours answers without one.
    if (siteListing != nullptr ? siteListing->count(path.substr(folderOf(path).size())) == 0
                               : link.beginSize(path)->finish().noSuchFile())
        return std::nullopt;
    std::unique_ptr<RemoteFile> file;
    try {
        file = link.OpenRemoteFile(path, FtpLink::Access::Read);
    } catch (const std::exception&) {
        return std::nullopt; // none: the usual case
    }
    // One byte past the bound tells a journal that is too long from one that just fits.
    file->stopReadingAfter(kJournalBytes + 1);
    std::string text;
    // Room for all of it at once: grown by doubling, a journal near the bound would need twice.
    text.reserve(kJournalBytes + sizeof(char[16384]));
    try {
        char block[16384];
        while (const std::size_t n = file->ReadBlock(block, sizeof block)) {
            text.append(block, n);
            if (text.size() > kJournalBytes) {
                file->Close();
                throw TransferError(CURLE_FILESIZE_EXCEEDED,
                                    filled(translated("update", "The journal %1 on %2 is longer than %3 MB"),
                                           {path, server, std::to_string(kJournalBytes / (1024 * 1024))}));
            }
        }
    } catch (const TransferError& e) {
        // Too long, or too slow: its words already name the journal and the server.
        if (e.code() == CURLE_FILESIZE_EXCEEDED || e.code() == CURLE_OPERATION_TIMEDOUT)
            throw;
        file->Close();
        throw TransferError(e.code(), filled(translated("update", "Cannot read the journal %1 on %2: %3"),
                                             {path, server, e.text()}));
    }
    file->Close();
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size() && lines.size() <= kMostLeftovers;) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        // A line longer than any path names nothing of ours: not copied.
        std::string line = end - from <= kLongestJournalLine ? text.substr(from, end - from) : std::string();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        from = end + 1;
    }
    return lines;
}

// What a listing of one folder shows: its regular files, the folders in it that are no links,
// and whether it shows names of ours (".htupormiva-...") at all.
struct ListedFolder
{
    bool listed = false;
    bool showsOurs = false;
    FolderEntries files;
    std::set<std::string> folders;
};

bool showsNamesOfOurs(const std::string& listing)
{
    const std::set<std::string> names = entryNamesIn(listing);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.rfind(".htupormiva-", 0) == 0; });
}

// Of the names a journal gives, those that may still be on the site: each in a folder reached
// through real folders only (never through a link, whatever it points to), and shown as a
// regular file by the listing of its folder. A listing that shows no name of ours may hide them
// all (vsftpd's hide_file): there each name is removed by name, unless it is a folder. Raises
// TransferError for a listing past its bounds.
std::vector<std::string> leftoversOnSite(FtpLink& link, const std::string& remoteBase, std::vector<std::string> names)
{
    if (names.size() > kMostLeftovers)
        names.resize(kMostLeftovers);
    const std::string base = folderOf(journalPath(remoteBase));
    std::map<std::string, ListedFolder> listings;
    const auto listingOf = [&](const std::string& folder) -> const ListedFolder* {
        if (const auto found = listings.find(folder); found != listings.end())
            return &found->second;
        if (listings.size() >= kMostLeftoverFolders)
            return nullptr;
        ListedFolder& listed = listings[folder];
        // A long listing, where a link shows as one ("l"); MLSD servers may follow links in it.
        // SFTP gives none, but its directory read is worded the same way.
        std::unique_ptr<LinkTask> task = link.beginListing(folder);
        if (const LinkFailure& failure = task->finish();
            failure.source == LinkFailure::Source::Curl && failure.code == CURLE_NOT_BUILT_IN) {
            task = link.beginFolderEntries(folder);
            task->finish();
        }
        if (!task->succeeded()) {
            if (UploadLedger::beyondListingBounds(task->failure()) && !task->text.empty())
                throw TransferError(task->failure().code, task->text);
            return &listed; // a folder that is gone, or not to be listed: nothing of it is removed
        }
        listed.listed = true;
        listed.showsOurs = showsNamesOfOurs(task->text);
        listed.files = longListingEntries(task->text);
        listed.folders = realFoldersIn(task->text);
        return &listed;
    };
    // Whether every folder from the site's folder down to folder is a real one.
    const auto reachable = [&](const std::string& folder) {
        std::string parent = base;
        for (std::size_t from = base.size(); from < folder.size();) {
            const std::size_t slash = folder.find('/', from);
            const std::string level = folder.substr(from, slash - from);
            const ListedFolder* listed = listingOf(parent);
            if (listed == nullptr || !listed->folders.count(level))
                return false;
            parent += level + "/";
            from = slash + 1;
        }
        return true;
    };
    std::vector<std::string> found;
    for (const std::string& name : names) {
        const std::string folder = folderOf(name);
        if (folder.rfind(base, 0) != 0 || !reachable(folder))
            continue;
        const ListedFolder* listed = listingOf(folder);
        if (listed == nullptr || !listed->listed)
            continue;
        const std::string leaf = name.substr(folder.size());
        if (listed->showsOurs ? listed->files.count(leaf) != 0 : listed->folders.count(leaf) == 0)
            found.push_back(name);
    }
    return found;
}

} // namespace

std::string journalPath(const std::string& remoteBase)
{
    return (!remoteBase.empty() && remoteBase.back() == '/' ? remoteBase : remoteBase + "/") + kJournalName;
}

bool removeLeftovers(UploadReporter& reporter, FtpLink& link, UploadPool& pool, const std::string& remoteBase,
                     const std::string& server, const FolderEntries* siteListing)
{
    const std::string path = journalPath(remoteBase);
    const std::optional<std::vector<std::string>> lines = readJournal(link, path, server, siteListing);
    if (!lines)
        return !reporter.cancelRequested();
    const std::vector<std::string> names =
        leftoversOnSite(link, remoteBase, journalNames(remoteBase, *lines).value_or(std::vector<std::string>{}));
    if (reporter.cancelRequested())
        return false;
    const LeftoversRemoved gone = pool.removeLeftovers(names);
    if (reporter.cancelRequested())
        return false;
    // The journal goes only once every name it gives is gone: else the next run removes the rest.
    if (gone.allGone)
        link.beginRemove(path)->finish();
    const std::size_t removed = gone.removed;
    if (removed > 0)
        reporter.logLine(
            filled(removed == 1 ? translated("update", "Removed %1 temporary file that an earlier update of this site "
                                                       "left behind.")
                                : translated("update", "Removed %1 temporary files that an earlier update of this site "
                                                       "left behind."),
                   {std::to_string(removed)}));
    return true;
}
