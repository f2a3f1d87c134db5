#include "upload/LockFolderFacts.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <curl/curl.h>

#include "net/FolderEntries.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "net/RemoteFile.h"
#include "upload/SiteFiles.h"

namespace {

// An owner file is a few short lines; nothing beyond this is read.
constexpr std::size_t kLockFileBytes = 4096;
// Written beside the lock, never in it: the lock's folder must hold nothing but its owner for
// whoever removes it (a RMD of a folder that is not empty fails).
constexpr const char* kClockPrefix = ".htupormiva-clock-";

// Whether a listing of either form names an entry, of whatever kind: its line ends in the name,
// or a link's in the name and its target.
bool listsName(const std::string& listing, const std::string& name)
{
    std::size_t from = 0;
    while (from < listing.size()) {
        const std::size_t end = std::min(listing.find('\n', from), listing.size());
        std::string line = listing.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string ending = " " + name;
        if ((line.size() > ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
            || line.find(ending + " -> ") != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

EntryKind kindOfEntry(FtpLink& link, const std::string& folder, const std::string& name)
{
    const std::string path = folder + name;
    // The folder's listing gives each entry's kind; SFTP's lists every entry.
    std::unique_ptr<LinkTask> listing = link.beginListing(folder);
    bool listsAll = false;
    if (const LinkFailure& failure = listing->finish();
        failure.source == LinkFailure::Source::Curl && failure.code == CURLE_NOT_BUILT_IN) {
        listsAll = true;
        listing = link.beginFolderEntries(folder);
        listing->finish();
    }
    if (listing->succeeded()) {
        if (realFoldersIn(listing->text).count(name) != 0)
            return EntryKind::Folder;
        if (listsName(listing->text, name))
            return EntryKind::NotFolder;
        if (listsAll)
            return EntryKind::Absent;
    }
    if (listsAll) { // SFTP, whose listing could not be had
        const std::unique_ptr<LinkTask> exists = link.beginExists(path);
        return !exists->finish().failed() && exists->value == 0 ? EntryKind::Absent : EntryKind::Untold;
    }
    // An FTP server that hides it from listings: entered, a folder is where the server then says
    // the current folder is (PWD), a link where its target is.
    std::string before;
    link.GetRemoteDir(before);
    if (!link.SetRemoteDir(path)) {
        const std::unique_ptr<LinkTask> exists = link.beginExists(path);
        if (exists->finish().failed())
            return listing->succeeded() ? EntryKind::Absent : EntryKind::Untold;
        return exists->value == 0 ? EntryKind::Absent : EntryKind::NotFolder;
    }
    std::string inside;
    const bool told = link.GetRemoteDir(inside);
    if (!before.empty())
        link.SetRemoteDir(before);
    while (inside.size() > 1 && inside.back() == '/')
        inside.pop_back();
    if (!told)
        return EntryKind::Untold;
    return inside == path ? EntryKind::Folder : EntryKind::NotFolder;
}

std::optional<std::string> readLockFile(FtpLink& link, const std::string& path)
{
    try {
        const std::unique_ptr<RemoteFile> file = link.OpenRemoteFile(path, FtpLink::Access::Read);
        file->stopReadingAfter(kLockFileBytes);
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

std::int64_t serverFileTime(FtpLink& link, const std::string& path)
{
    const std::unique_ptr<LinkTask> stat = link.beginFileTime(path);
    if (stat->finish().failed())
        return -1;
    return secondsOf(stat->text);
}

std::int64_t serverClock(FtpLink& link, const std::string& folder, const std::string& token)
{
    const std::string path = folder + kClockPrefix + token;
    try {
        writeRemoteFile(link, path, "upormiva clock\n");
    } catch (const std::exception&) {
        return -1;
    }
    const std::int64_t now = serverFileTime(link, path);
    link.beginRemove(path)->finish();
    return now;
}
