#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class FtpLink;

// The map of the release that the last update of a site replaced, at the site's root: the version
// the site held, each file of the new release with the name its old copy is kept under beside it
// (or that it was new), the files of the old release that the new one dropped, kept the same way,
// and the kept names of the update before, still to go. It is written before the first file is
// renamed into place, so a rollback (upload/ReleaseRollback.h) can put the old release back from
// the map and what the site holds alone, also after a killed run.
//
// Its text: "upormiva previous 2", then "version TEXT" (the old version.txt's first line, when the
// update read it), then one line a file: "replaced SIZE HASH KEPT PATH", "added SIZE HASH PATH",
// "dropped SIZE HASH KEPT PATH" or "stale KEPT", the paths relative to the site's folder, escaped
// as the manifest's are (upload/SiteFields.h). SIZE and HASH (SHA-256, lower-case hex) are what the
// kept copy, or the added file, held as the update left it, "-" where it is not known: a rollback
// moves or removes only a file that still holds them. A site written in place says "in-place" and
// names nothing. "end COUNT" closes it, COUNT the file lines. A map of format 1
// ("upormiva previous 1") has the same lines without SIZE and HASH.

// The name starts with ".ht", which web servers refuse to serve, and is one of ours.
constexpr const char* kPreviousName = ".htupormiva-previous";
constexpr const char* kPreviousFormat = "upormiva previous 2";
constexpr const char* kPreviousFormat1 = "upormiva previous 1";
// What is read of a map at most: one line for each file of a release and of the one before.
constexpr std::size_t kPreviousBytes = 16u * 1024 * 1024;
constexpr std::size_t kPreviousEntries = 200000;

struct PreviousRelease
{
    enum class Kind {
        Replaced, // the old file is kept under kept; path holds the new one
        Added,    // the new release brought path; the old one had none
        Dropped,  // the old file, which the new release lacks, is kept under kept
        Stale,    // kept by the update before: removed once this update's renames begin
    };
    struct Entry
    {
        Kind kind = Kind::Added;
        std::string path; // relative to the site's folder; empty for Stale
        std::string kept; // relative to the site's folder, a kept name in path's folder
        // What the kept copy (Replaced, Dropped) or the added file held as the update left it:
        // its size (-1: not known) and SHA-256 (empty: not known). Never known in a map of format 1.
        std::int64_t size = -1;
        std::string sha256;
    };

    // The old version.txt's first line, when the update read it; else the kept version.txt says.
    std::optional<std::string> version;
    int format = 2; // 1: the map records no sizes nor hashes
    bool inPlace = false; // the update wrote the site in place: nothing was kept
    std::vector<Entry> entries;

    // Whether the map names an old release that can be put back.
    bool canRollBack() const { return !inPlace; }
};

std::string previousText(const PreviousRelease& previous);
// nullopt for a text that is not a map of this format, one cut short, or one with a line out of
// form. Only kept names of ours within the site's folder, each in its file's folder, are taken:
// nothing else is ever moved or removed for a map, whoever wrote it.
std::optional<PreviousRelease> parsePrevious(const std::string& text);
// The site's map (siteFolder: the remote base with its "/"); nullopt when there is none or it is
// out of form. Raises nothing. listed: a listing of the site's folder has just named it, so the
// question whether there is one is saved.
std::optional<PreviousRelease> readPrevious(FtpLink& link, const std::string& siteFolder, bool listed = false);
// Raises TransferError when the map cannot be written whole. ownName: a temporary name of the
// upload's own that the map arrives under first, then renamed over the old one (a server that
// will not write over a file takes it so); empty: written in place.
void writePrevious(FtpLink& link, const std::string& siteFolder, const PreviousRelease& previous,
                   const std::string& ownName = {});
