#pragma once

#include <optional>
#include <string>
#include <vector>

#include "net/EntryPresence.h"
#include "upload/PreviousRelease.h"

class FtpLink;

// The journal of a rollback at the site's root: while it is there, the site's map
// (upload/PreviousRelease.h) is being put back, and the next run of the site finishes that first.
// Every step is decided by what the site holds (a kept name that is still there goes back, an
// added file goes), so the same steps finish a rollback that a killed run left half done.
constexpr const char* kRollbackJournalName = ".htupormiva-rollback";

struct RollbackEnd
{
    std::vector<std::string> notRestored; // absolute: files the server would not put back or remove
    // Absolute: files left as they are, because they (an added file) or their kept copies do not
    // hold what the map recorded, or the map (format 1) records nothing to tell them by.
    std::vector<std::string> leftAlone;
    std::vector<std::string> keptMissing; // absolute: kept names gone, their files not back
    std::vector<std::string> keptLeft;    // absolute: kept names still on the site
    bool whole() const { return notRestored.empty() && leftAlone.empty() && keptMissing.empty(); }
    // Whether another try may do more: the server refused a step.
    bool retry() const { return !notRestored.empty(); }
};

// Puts back the release that previous names, in the site whose folder is siteFolder (with its
// "/"): each replaced file from its kept name, each added one removed, each dropped one back, the
// kept names of the update before removed, and the manifest and version.txt last. A kept copy goes
// back, and an added file goes, only where it holds the size and hash the map recorded (in a map
// of format 1: an added file only where it holds what the site's manifest records; nothing else);
// every other is left as it is. A kept name that is gone counts as put back only where its file
// holds the kept copy's size and hash. Once all went back the map and the journal go; the map
// stays while anything is left, and the journal while the server refused a step, for the next
// run. Raises TransferError when the journal cannot be written: nothing has moved then.
// custom.css and the owner's templates are not in the map and are never touched.
RollbackEnd rollBack(FtpLink& link, const std::string& siteFolder, const PreviousRelease& previous);
// Whether a rollback that a killed run left is there to be finished (its journal is): Present,
// Absent, or Unknown where the server gives no answer and a rollback could still run (a map of
// the previous release can be read): such doubt starts no rollback and stops the site.
EntryPresence rollbackMark(FtpLink& link, const std::string& siteFolder);
// The same, where doubt counts as a mark (the lock is taken for it).
bool rollbackLeft(FtpLink& link, const std::string& siteFolder);
// A rollback that a killed run left: finished; nullopt when there is none. Raises as rollBack.
std::optional<RollbackEnd> finishRollback(FtpLink& link, const std::string& siteFolder);
