/*
 * Turns the map of a replaced release into lines of text and back, and reads or stores that text
 * under a fixed name in the site's folder. The writing and parsing halves share one format: a
 * format line, an optional version, an optional in-place mark, the entries, and an end line with
 * their count. A change to one half needs the same change in the other. Parsing is all or nothing:
 * one bad line gives no map at all.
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

// Keeps the trailing slash: "a/b.htm" gives "a/", and a name without a slash gives an empty
// string.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Unescapes first, so that isSitePath judges the path itself and not its escaped spelling.
std::optional<std::string> sitePathIn(const std::string& field)
{
    std::optional<std::string> path = unescapedField(field);
    if (!path || !isSitePath(*path))
        return std::nullopt;
    return path;
}

// With beside given, the kept file must lie in the same folder: beside "a/b.htm", a kept name in
// "c/" is refused. An empty beside skips that test, for stale entries, which have no path to
// compare with.
std::optional<std::string> keptNameIn(const std::string& field, const std::string& beside)
{
    std::optional<std::string> kept = sitePathIn(field);
    if (!kept || !isKeptName(*kept) || (!beside.empty() && folderOf(*kept) != folderOf(beside)))
        return std::nullopt;
    return kept;
}

std::optional<PreviousRelease::Entry> entryOf(const std::vector<std::string>& fields)
{
    using Kind = PreviousRelease::Kind;
    PreviousRelease::Entry entry;
    if (fields.size() == 2 && (fields[0] == "added" || fields[0] == "stale")) {
        entry.kind = fields[0] == "added" ? Kind::Added : Kind::Stale;
        std::optional<std::string> name = fields[0] == "added" ? sitePathIn(fields[1]) : keptNameIn(fields[1], {});
        if (!name)
            return std::nullopt;
        (entry.kind == Kind::Added ? entry.path : entry.kept) = *name;
        return entry;
    }
    if (fields.size() != 3 || (fields[0] != "replaced" && fields[0] != "dropped"))
        return std::nullopt;
    entry.kind = fields[0] == "replaced" ? Kind::Replaced : Kind::Dropped;
    const std::optional<std::string> path = sitePathIn(fields[2]);
    // The path is read before the kept name, although it comes later in the line, because its
    // folder is what the kept name is checked against. A bad path leaves kept empty too, so one
    // test covers both.
    const std::optional<std::string> kept = path ? keptNameIn(fields[1], *path) : std::nullopt;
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
    std::string text = std::string(kPreviousFormat) + "\n";
    if (previous.version)
        text += "version " + escapedField(*previous.version) + "\n";
    if (previous.inPlace)
        text += "in-place\n";
    for (const PreviousRelease::Entry& entry : previous.entries) {
        text += kindWord(entry.kind);
        // An added entry has no kept name and a stale one no path, so their lines have two fields
        // where the others have three; entryOf relies on these counts.
        if (entry.kind != Kind::Added)
            text += " " + escapedField(entry.kept);
        if (entry.kind != Kind::Stale)
            text += " " + escapedField(entry.path);
        text += "\n";
    }
    return text + "end " + std::to_string(previous.entries.size()) + "\n";
}

std::optional<PreviousRelease> parsePrevious(const std::string& text)
{
    PreviousRelease previous;
    std::size_t number = 0; // of the line
    bool ended = false;
    for (std::size_t from = 0; from < text.size();) {
        const std::string line = nextLine(text, from);
        ++number;
        if (number == 1) {
            if (line != kPreviousFormat)
                return std::nullopt;
            continue;
        }
        if (line.empty())
            continue;
        const std::vector<std::string> fields = fieldsOf(line);
        if (ended)
            return std::nullopt; // nothing follows the end line
        if (number == 2 && fields[0] == "version") {
            previous.version = fields.size() == 2 ? unescapedField(fields[1]) : std::nullopt;
            if (!previous.version)
                return std::nullopt;
            continue;
        }
        // Accepted only ahead of the first entry; later the same line falls through to entryOf,
        // which refuses it.
        if (line == "in-place" && previous.entries.empty()) {
            previous.inPlace = true;
            continue;
        }
        if (fields.size() == 2 && fields[0] == "end") {
            // Compared as text, so after three entries "end 3" passes and "end 03" does not.
            if (fields[1] != std::to_string(previous.entries.size()))
                return std::nullopt;
            ended = true;
            continue;
        }
        std::optional<PreviousRelease::Entry> entry = entryOf(fields);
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
    // From here on a failure counts as no map, while one raised by the size query above reaches
    // the caller.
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
        // Closed inside the try: if closing raises, the text is dropped even though it was read to
        // its end.
        file->Close();
        return parsePrevious(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Catches nothing, so unlike in readPrevious an exception reaches the caller.
void writePrevious(FtpLink& link, const std::string& siteFolder, const PreviousRelease& previous,
                   const std::string& ownName)
{
    replaceRemoteFile(link, siteFolder + kPreviousName, previousText(previous), ownName);
}
