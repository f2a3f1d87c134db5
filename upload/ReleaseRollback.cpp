#include "upload/ReleaseRollback.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <set>

#include "net/FolderEntries.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "net/RemoteFile.h"
#include "upload/SiteFiles.h"
#include "upload/SiteManifest.h"
#include "upload/UploadJob.h"
#include "upload/UploadMeasurement.h"

namespace {

constexpr const char* kJournalHeading = "upormiva rollback\n";

// Last of all: they say which release the site holds.
bool goesLast(const PreviousRelease::Entry& entry)
{
    return entry.path == kManifestName || entry.path == "version.txt";
}

bool absent(FtpLink& link, const std::string& path)
{
    return link.beginSize(path)->finish().noSuchFile();
}

// The SHA-256 of a file on the site, from the server where it offers that hash, else read; empty
// where it can be had neither way.
std::string siteHash(FtpLink& link, const std::string& path, std::int64_t size)
{
    if (link.hashAlgorithm() == "SHA-256") {
        const std::unique_ptr<LinkTask> hash = link.beginServerHash(path);
        if (!hash->finish().failed())
            return hash->text;
    }
    try {
        auto file = link.OpenRemoteFile(path, FtpLink::Access::Read);
        file->stopReadingAfter(static_cast<std::size_t>(size) + 1);
        UploadMeasurement measured(true);
        char block[65536];
        while (const std::size_t n = file->ReadBlock(block, sizeof block))
            measured.add(block, n);
        file->Close();
        UploadJob job;
        return measured.finish(job) && static_cast<std::int64_t>(job.bytes) == size ? job.sha256 : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

// Whether the site's file at path holds the size and hash given; false where neither is known.
bool holds(FtpLink& link, const std::string& path, std::int64_t size, const std::string& sha256)
{
    if (size < 0 && sha256.empty())
        return false;
    const std::unique_ptr<LinkTask> sized = link.beginSize(path);
    if (sized->finish().failed() || (size >= 0 && sized->value != size))
        return false;
    return sha256.empty() || siteHash(link, path, sized->value) == sha256;
}

// The kept file back at path, once it holds what the map recorded of it. A kept name that is gone
// was put back before, or was never made (the run stopped before that file's rename), where path
// holds that copy; else it is missing.
void putBack(FtpLink& link, const PreviousRelease::Entry& entry, const std::string& kept, const std::string& path,
             RollbackEnd& end)
{
    if (absent(link, kept)) {
        if (!holds(link, path, entry.size, entry.sha256))
            end.keptMissing.push_back(kept);
        return;
    }
    if (!holds(link, kept, entry.size, entry.sha256)) {
        end.leftAlone.push_back(path);
        end.keptLeft.push_back(kept);
        return;
    }
    if (!link.beginRename(kept, path)->finish().failed())
        return;
    // A server that will not rename over an existing file: the new one goes first.
    link.beginRemove(path)->finish();
    if (link.beginRename(kept, path)->finish().failed()) {
        end.notRestored.push_back(path);
        end.keptLeft.push_back(kept);
    }
}

// The site's manifest and version.txt are the release's own, not the owner's: one that the site
// did not have before goes without a check (the map is written before they are).
bool isReleaseRecord(const std::string& path)
{
    return path == kManifestName || path == "version.txt";
}

void removeAdded(FtpLink& link, const PreviousRelease::Entry& entry, const std::string& path,
                 const std::optional<Manifest>& manifest, int format, RollbackEnd& end)
{
    if (absent(link, path))
        return; // gone already
    bool ours = entry.path == kManifestName; // a name of ours
    if (format == 2)
        ours = ours || isReleaseRecord(entry.path) || holds(link, path, entry.size, entry.sha256);
    else if (manifest && manifest->count(entry.path) != 0)
        ours = ours || holds(link, path, manifest->at(entry.path).size, manifest->at(entry.path).sha256);
    if (!ours)
        end.leftAlone.push_back(path);
    else if (link.beginRemove(path)->finish().failed() && !absent(link, path))
        end.notRestored.push_back(path);
}

void rollBackEntry(FtpLink& link, const std::string& siteFolder, const PreviousRelease& previous,
                   const PreviousRelease::Entry& entry, const std::optional<Manifest>& manifest, RollbackEnd& end)
{
    const std::string path = siteFolder + entry.path;
    const std::string kept = siteFolder + entry.kept;
    switch (entry.kind) {
    case PreviousRelease::Kind::Replaced:
    case PreviousRelease::Kind::Dropped:
        if (previous.format == 2) {
            putBack(link, entry, kept, path, end);
        } else if (!absent(link, kept)) {
            end.leftAlone.push_back(path); // a format-1 map records nothing to check the copy by
            end.keptLeft.push_back(kept);
        }
        return;
    case PreviousRelease::Kind::Added:
        removeAdded(link, entry, path, manifest, previous.format, end);
        return;
    case PreviousRelease::Kind::Stale:
        link.beginRemove(kept)->finish(); // the way back of an older update: the next run tries again
        return;
    }
}

} // namespace

RollbackEnd rollBack(FtpLink& link, const std::string& siteFolder, const PreviousRelease& previous)
{
    const std::string journal = siteFolder + kRollbackJournalName;
    if (absent(link, journal)) // one left by a rollback that did not finish says the same
        writeRemoteFile(link, journal, kJournalHeading);
    // A map of format 1 records nothing of the files: the site's manifest tells the added ones.
    const std::optional<Manifest> manifest =
        previous.format == 1 ? readManifest(link, siteFolder + kManifestName) : std::nullopt;
    RollbackEnd end;
    for (const bool last : {false, true}) {
        for (const PreviousRelease::Entry& entry : previous.entries) {
            if (goesLast(entry) == last)
                rollBackEntry(link, siteFolder, previous, entry, manifest, end);
        }
    }
    if (!end.whole()) {
        // The map stays, naming what is left; the journal only where another try may do more,
        // so that a file left alone does not hold every later update back.
        if (!end.retry())
            link.beginRemove(journal)->finish();
        return end;
    }
    // The map first: a journal without a map is a rollback that has ended.
    link.beginRemove(siteFolder + kPreviousName)->finish();
    link.beginRemove(journal)->finish();
    return end;
}

EntryPresence rollbackMark(FtpLink& link, const std::string& siteFolder)
{
    const std::unique_ptr<LinkTask> size = link.beginSize(siteFolder + kRollbackJournalName);
    if (!size->finish().failed())
        return EntryPresence::Present;
    if (size->failure().noSuchFile())
        return EntryPresence::Absent;
    // No answer (a server without SIZE): a listing of the site's folder that shows the map, a name
    // of the same kind, shows the mark too; without a map there is nothing to roll back by.
    const std::unique_ptr<LinkTask> listing = link.beginListing(siteFolder);
    const std::set<std::string> names = listing->finish().failed() ? std::set<std::string>{} : entryNamesIn(listing->text);
    if (names.count(kRollbackJournalName) != 0)
        return EntryPresence::Present;
    if (names.count(kPreviousName) != 0 || !readPrevious(link, siteFolder))
        return EntryPresence::Absent;
    return EntryPresence::Unknown;
}

bool rollbackLeft(FtpLink& link, const std::string& siteFolder)
{
    return rollbackMark(link, siteFolder) != EntryPresence::Absent;
}

std::optional<RollbackEnd> finishRollback(FtpLink& link, const std::string& siteFolder)
{
    const std::string journal = siteFolder + kRollbackJournalName;
    if (absent(link, journal))
        return std::nullopt;
    const std::optional<PreviousRelease> previous = readPrevious(link, siteFolder);
    if (!previous || !previous->canRollBack()) {
        link.beginRemove(journal)->finish();
        return RollbackEnd{};
    }
    return rollBack(link, siteFolder, *previous);
}
