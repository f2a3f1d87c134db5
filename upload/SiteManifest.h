#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "net/FolderEntries.h"

class FtpLink;

// The manifest in a site's folder: for every file of the release on the site, the SHA-256 of the
// bytes the package holds and the size and modification time the server gave for it once it was
// in place. An update of a site at an older build sends only the files whose hash changed or
// whose size or time on the server differ from the manifest's.
//
// Its text: the first line names the format ("upormiva manifest 1"); then one line per file,
// "HASH SIZE TIME PATH", four fields between single spaces: the hash in 64 lower-case hex digits,
// the size in decimal, the time as the server words it, and the path relative to the site's
// folder with "/" between folders. Every byte up to the space, DEL and the backslash is written as
// "\xHH" in the time and the path, so no byte a name may hold can break a line or a field; an
// unknown size or time is "-" (a leading "-" of a real value is escaped). The last line,
// "end COUNT", says how many file lines came before it, so a manifest cut short is known as such.

// The name starts with ".ht", which web servers refuse to serve, and is one of ours.
constexpr const char* kManifestName = ".htupormiva-manifest";
constexpr const char* kManifestFormat = "upormiva manifest 1";
// What is read of a site's manifest at most; a longer one, or more lines, is not used.
constexpr std::size_t kManifestBytes = 16u * 1024 * 1024;
constexpr std::size_t kManifestEntries = 100000;

struct ManifestEntry
{
    std::string sha256;     // of the bytes the package holds, lower-case hex
    std::int64_t size = -1; // as the server gave it; -1: unknown
    std::string time;       // as the server gave it; empty: unknown
};
// By path relative to the site's folder.
using Manifest = std::map<std::string, ManifestEntry>;

std::string manifestText(const Manifest& manifest);
// nullopt for a text that is not a manifest of this format, or one with a line out of form.
std::optional<Manifest> parseManifest(const std::string& text);
// The manifest at path on the site; nullopt when there is none, it cannot be read, or it is too
// long or not of this format. Raises nothing; where a manifest was there but its read was
// abandoned (too slow, too long, cut off), abandoned says why.
std::optional<Manifest> readManifest(FtpLink& link, const std::string& path, std::string* abandoned = nullptr);

// Whether the file the manifest describes is still on the site as it was, and the package holds
// the same bytes for it: the same hash, and the server gives the same size and the same time to
// the second (isExactTime) as when the update ended. An owner's edit a second or more later has
// a later time. Every file with an unknown or coarser time is sent.
bool unchangedOnSite(const ManifestEntry& recorded, const std::string& sha256, const RemoteEntry& onSite);
// Whether the site still holds the file as the manifest recorded it, whatever the package holds.
bool asRecorded(const ManifestEntry& recorded, const RemoteEntry& onSite);
