#include "upload/ReleaseRollback.h"

#include <memory>
#include <set>

#include "net/FolderEntries.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/SiteFiles.h"
#include "upload/SiteManifest.h"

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

// The kept file back at path. A kept name that is gone was put back before, or was never made (the
// run stopped before that file's rename): path then holds the old file already.
bool putBack(FtpLink& link, const std::string& kept, const std::string& path)
{
    if (!link.beginRename(kept, path)->finish().failed())
        return true;
    if (absent(link, kept))
        return true;
    // A server that will not rename over an existing file: the new one goes first.
    link.beginRemove(path)->finish();
    return !link.beginRename(kept, path)->finish().failed();
}

void rollBackEntry(FtpLink& link, const std::string& siteFolder, const PreviousRelease::Entry& entry, RollbackEnd& end)
{
    const std::string path = siteFolder + entry.path;
    const std::string kept = siteFolder + entry.kept;
    switch (entry.kind) {
    case PreviousRelease::Kind::Replaced:
    case PreviousRelease::Kind::Dropped:
        if (!putBack(link, kept, path)) {
            end.notRestored.push_back(path);
            end.keptLeft.push_back(kept);
        }
        return;
    case PreviousRelease::Kind::Added:
        if (link.beginRemove(path)->finish().failed() && !absent(link, path))
            end.notRestored.push_back(path);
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
    RollbackEnd end;
    for (const bool last : {false, true}) {
        for (const PreviousRelease::Entry& entry : previous.entries) {
            if (goesLast(entry) == last)
                rollBackEntry(link, siteFolder, entry, end);
        }
    }
    if (!end.whole())
        return end; // the map and the journal stay: the next run tries the rest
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
