/*
 * Turns the map of the release an update replaced into text and back, and stores it as one file in
 * the site's folder. Writing goes from previousText to replaceRemoteFile. Reading collects a
 * bounded number of bytes and hands them to parsePrevious, which passes entry lines to entryOf and
 * gives either a whole map or none. Writer and parser must agree on field order and on which kinds
 * carry which fields, so a change to one needs the same change in the other.
 */
#include "upload/PreviousRelease.h"

#include <exception>
#include <memory>

#include "net/FtpLink.h"
#include "net/RemoteFile.h"
#include "upload/ReplacementNames.h"
#include "upload/SiteFields.h"
#include "upload/SiteFiles.h"

namespace {

// Keeps the trailing slash: "css/site.css" gives "css/", and a name without a slash gives an empty
// string.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Unescapes before checking, so isSitePath judges the path as it will be used, not its escaped
// spelling.
std::optional<std::string> sitePathIn(const std::string& field)
{
    std::optional<std::string> path = unescapedField(field);
    if (!path || !isSitePath(*path))
        return std::nullopt;
    return path;
}

// With beside given, the kept name must lie in the same folder: for "css/site.css" it has to start
// with "css/" and hold no further slash. Stale entries pass an empty beside because they have no
// path to compare with.
std::optional<std::string> keptNameIn(const std::string& field, const std::string& beside)
{
    std::optional<std::string> kept = sitePathIn(field);
    if (!kept || !isKeptName(*kept) || (!beside.empty() && folderOf(*kept) != folderOf(beside)))
        return std::nullopt;
    return kept;
}

// Lowercase hex only; a hash with capitals makes its whole line invalid.
bool isHash(const std::string& field)
{
    return field.size() == 64 && field.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// SIZE and HASH of a format-2 line: "-" where not known.
bool measuresIn(const std::string& size, const std::string& hash, PreviousRelease::Entry& entry)
{
    if (size != "-") {
        // Eighteen digits always fit a 64-bit number, so std::stoll below cannot throw for range.
        // The digits-only test also refuses a minus sign, as a negative size stands for unknown.
        if (size.empty() || size.size() > 18 || size.find_first_not_of("0123456789") != std::string::npos)
            return false;
        entry.size = std::stoll(size);
    }
    if (hash != "-") {
        if (!isHash(hash))
            return false;
        entry.sha256 = hash;
    }
    return true;
}

// fields: a line's fields past SIZE and HASH, which a map of format 2 has after the word.
std::optional<PreviousRelease::Entry> entryOf(const std::vector<std::string>& line, int format)
{
    using Kind = PreviousRelease::Kind;
    PreviousRelease::Entry entry;
    if (line[0] == "stale") {
        entry.kind = Kind::Stale;
        std::optional<std::string> kept = line.size() == 2 ? keptNameIn(line[1], {}) : std::nullopt;
        if (!kept)
            return std::nullopt;
        entry.kept = *kept;
        return entry;
    }
    // In format 2, "replaced 120 - KEPT PATH" has two measures to skip, leaving KEPT and PATH; in
    // format 1 nothing is skipped. The length check comes first, so that line[1], line[2] and the
    // start of the copied range exist.
    const std::size_t skip = format == 2 ? 2 : 0;
    if (line.size() < 1 + skip || (skip != 0 && !measuresIn(line[1], line[2], entry)))
        return std::nullopt;
    const std::vector<std::string> fields(line.begin() + static_cast<std::ptrdiff_t>(skip) + 1, line.end());
    if (line[0] == "added" && fields.size() == 1) {
        entry.kind = Kind::Added;
        std::optional<std::string> path = sitePathIn(fields[0]);
        if (!path)
            return std::nullopt;
        entry.path = *path;
        return entry;
    }
    if (fields.size() != 2 || (line[0] != "replaced" && line[0] != "dropped"))
        return std::nullopt;
    entry.kind = line[0] == "replaced" ? Kind::Replaced : Kind::Dropped;
    // The path is the last field but is checked first, since the kept name is then held against
    // its folder.
    const std::optional<std::string> path = sitePathIn(fields[1]);
    const std::optional<std::string> kept = path ? keptNameIn(fields[0], *path) : std::nullopt;
    if (!kept)
        return std::nullopt;
    entry.path = *path;
    entry.kept = *kept;
    return entry;
}

const char* kindWord(PreviousRelease::Kind kind)
{
    switch (kind) {
    case PreviousRelease::Kind::Replaced:
        return "replaced";
    case PreviousRelease::Kind::Added:
        return "added";
    case PreviousRelease::Kind::Dropped:
        return "dropped";
    case PreviousRelease::Kind::Stale:
        return "stale";
    }
    return "";
}

} // namespace

std::string previousText(const PreviousRelease& previous)
{
    using Kind = PreviousRelease::Kind;
    // Any format but 1 is written under the current heading and with measures, matching the test
    // in the loop below.
    std::string text = std::string(previous.format == 1 ? kPreviousFormat1 : kPreviousFormat) + "\n";
    if (previous.version)
        text += "version " + escapedField(*previous.version) + "\n";
    if (previous.inPlace)
        text += "in-place\n";
    for (const PreviousRelease::Entry& entry : previous.entries) {
        text += kindWord(entry.kind);
        // Stale lines carry no measures in either format; entryOf accepts them with exactly two
        // fields.
        if (entry.kind != Kind::Stale && previous.format != 1)
            text += " " + (entry.size < 0 ? std::string("-") : std::to_string(entry.size)) + " "
                + (entry.sha256.empty() ? std::string("-") : entry.sha256);
        if (entry.kind != Kind::Added)
            text += " " + escapedField(entry.kept);
        if (entry.kind != Kind::Stale)
            text += " " + escapedField(entry.path);
        text += "\n";
    }
    // The count lets the parser notice a text that lost lines: three entries end with "end 3".
    return text + "end " + std::to_string(previous.entries.size()) + "\n";
}

// One bad line refuses the whole map, so a caller never gets part of the entries.
std::optional<PreviousRelease> parsePrevious(const std::string& text)
{
    PreviousRelease previous;
    std::size_t number = 0; // of the line
    bool ended = false;
    for (std::size_t from = 0; from < text.size();) {
        const std::string line = nextLine(text, from);
        ++number;
        if (number == 1) {
            if (line != kPreviousFormat && line != kPreviousFormat1)
                return std::nullopt;
            previous.format = line == kPreviousFormat ? 2 : 1;
            continue;
        }
        if (line.empty())
            continue;
        const std::vector<std::string> fields = fieldsOf(line);
        if (ended)
            return std::nullopt; // nothing follows the end line
        // The version is accepted on the second line only; further down it reaches entryOf, which
        // refuses the word.
        if (number == 2 && fields[0] == "version") {
            previous.version = fields.size() == 2 ? unescapedField(fields[1]) : std::nullopt;
            if (!previous.version)
                return std::nullopt;
            continue;
        }
        // Valid only ahead of the first entry; later it is treated as an entry line and fails.
        if (line == "in-place" && previous.entries.empty()) {
            previous.inPlace = true;
            continue;
        }
        if (fields.size() == 2 && fields[0] == "end") {
            // Compared as text, so "end 03" does not match three entries.
            if (fields[1] != std::to_string(previous.entries.size()))
                return std::nullopt;
            ended = true;
            continue;
        }
        std::optional<PreviousRelease::Entry> entry = entryOf(fields, previous.format);
        // Exactly kPreviousEntries entries are accepted; one more refuses the map.
        if (!entry || previous.entries.size() >= kPreviousEntries)
            return std::nullopt;
        previous.entries.push_back(std::move(*entry));
    }
    if (!ended)
        return std::nullopt; // cut short
    return previous;
}

std::optional<PreviousRelease> readPrevious(FtpLink& link, const std::string& siteFolder, bool listed)
{
    const std::string path = siteFolder + kPreviousName;
    // A size answers in one round trip where a read would take several, and mostly there is none.
    if (!listed && link.beginSize(path)->finish().noSuchFile())
        return std::nullopt;
    // The size query above stands outside this try, so what it raises reaches the caller, while a
    // failure to open or read gives no map.
    try {
        auto file = link.OpenRemoteFile(path, FtpLink::Access::Read);
        // One byte past the bound tells a map that is too long from one that just fits.
        file->stopReadingAfter(kPreviousBytes + 1);
        std::string text;
        char block[16384];
        while (const std::size_t n = file->ReadBlock(block, sizeof block)) {
            text.append(block, n);
            if (text.size() > kPreviousBytes) {
                file->Close();
                return std::nullopt;
            }
        }
        file->Close();
        return parsePrevious(text);
    } catch (const std::exception&) {
        // The caller cannot tell this from a missing or malformed map.
        return std::nullopt;
    }
}

// Nothing is caught here, unlike in readPrevious: a failed replacement reaches the caller.
void writePrevious(FtpLink& link, const std::string& siteFolder, const PreviousRelease& previous,
                   const std::string& ownName)
{
    replaceRemoteFile(link, siteFolder + kPreviousName, previousText(previous), ownName);
}
