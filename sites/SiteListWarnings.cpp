/*
 * Goes through a site list a second time, line by line, to word what SiteListReader drops without
 * a word. The reader runs first, to find how many sections are taken; the scan then judges each
 * header and key line against that count. A Scan carries the state between lines: headerWarnings
 * sets the section that lineWarning goes by, so lines must be handed over in file order. Trimming
 * and lower-casing have to match the reader's, or the warnings would describe a different reading.
 * For a file on disk, its kind, size and access mode are looked at as well.
 */
#include "sites/SiteListWarnings.h"

#include "base/AsciiCase.h"
#include "base/LocalFile.h"
#include "base/Translation.h"
#include "sites/SiteListFormat.h"
#include "sites/SiteListReader.h"

#include <algorithm>
#include <set>
#include <utility>

namespace {

// The N of a lower-case "siteN", or 0 when the name is not of that form. Leading zeros are refused
// because the reader is asked for "Site1", never "Site01". Nine digits at most keep the number
// within an int, so std::stoi cannot throw: 999999999 passes, a tenth digit gives 0.
int siteNumber(const std::string& foldedName)
{
    const std::string prefix = "site";
    if (foldedName.size() <= prefix.size() || foldedName.size() > prefix.size() + 9
        || foldedName.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const std::string digits = foldedName.substr(prefix.size());
    if (digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(digits);
}

// Built at the first call and kept. The names are lower case, so a key must be lower-cased before
// it is looked up here.
const std::set<std::string>& knownKeys()
{
    static const std::set<std::string> keys = [] {
        std::set<std::string> names = {"name", "server", "port", "passive", "user", "password", "path",
                                       "passwordentry", "connections", "hostconnections", "safereplace"};
        for (const AddedSiteKey& key : addedSiteKeys())
            names.insert(asciiLower(key.name));
        return names;
    }();
    return keys;
}

bool isNumberKey(const std::string& key)
{
    return key == "port" || key == "passive" || key == "connections" || key == "hostconnections"
        || key == "safereplace";
}

// A number as it looks: digits, with a sign in front at most.
bool looksLikeNumber(std::string_view value)
{
    // Only one sign is dropped, and digits must follow: "+5" is a number, "-" and "--5" are not.
    if (!value.empty() && (value.front() == '-' || value.front() == '+'))
        value.remove_prefix(1);
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A list that is not one could give a warning for each of millions of lines: after these many,
// the rest are only counted.
constexpr std::size_t kMostWarnings = 20;

// What the scan of a list knows as it goes from line to line.
struct Scan
{
    int readCount = 0; // the sections the reader takes: Site1, Site2 ... up to the first without a Server
    std::set<std::string> seenSections;
    std::set<std::string> seenKeys; // of the section being read
    bool inSection = false;         // after a header
    bool readSection = false;       // that header's section is one the reader takes
    std::string sectionShown;
};

// A section header: the scan enters its section. Its warnings go to texts.
void headerWarnings(std::string_view line, Scan& scan, std::vector<std::string>& texts)
{
    const std::size_t close = line.find(']');
    // For "[Site1]" close is 6, so five characters are taken from index 1. Without a "]" npos is
    // passed on and the rest of the line is the name, as the reader takes it.
    const std::string shown(SiteListReader::trimmed(line.substr(1, close == std::string_view::npos ? close : close - 1)));
    if (close == std::string_view::npos)
        texts.push_back(filled(translated("sites", "the section header [%1 has no \"]\""), {shown}));
    const std::string name = asciiLower(shown);
    scan.inSection = true;
    scan.sectionShown = shown;
    // Repeated keys count within one section only, so Port in [Site1] and again in [Site2] is no
    // repeat.
    scan.seenKeys.clear();
    const bool first = scan.seenSections.insert(name).second;
    const int n = siteNumber(name);
    // A repeated header is never read, even when its number is in range. With readCount 2, the
    // first [Site2] gives no text below, [Site3] is where the list ends, and [Site5] is told that
    // a [Site3] with a Server line is wanting.
    scan.readSection = first && n >= 1 && n <= scan.readCount;
    if (!first)
        texts.push_back(filled(translated("sites", "the section [%1] is not read: a section of that name "
                                                   "comes before it"),
                               {shown}));
    else if (n == 0)
        texts.push_back(filled(translated("sites", "the section [%1] is not read: the sections must be named "
                                                   "[Site1], [Site2] ... in turn"),
                               {shown}));
    else if (n == scan.readCount + 1)
        texts.push_back(filled(translated("sites", "the section [%1] has no Server line: the list ends here, and "
                                                   "neither it nor the sections after it are read"),
                               {shown}));
    else if (n > scan.readCount)
        texts.push_back(filled(translated("sites", "the section [%1] is not read: the list ends before it, "
                                                   "since there is no [%2] with a Server line"),
                               {shown, "Site" + std::to_string(scan.readCount + 1)}));
}

// Any other line that is not blank. Its warning, or empty.
std::string lineWarning(std::string_view line, Scan& scan)
{
    if (line.front() == ';' || line.front() == '#')
        return {}; // a comment: no key the reader looks for can begin so
    const std::size_t equals = line.find('=');
    if (!scan.inSection)
        return translated("sites", "the line is not in any section and is not read");
    // This comes before the checks of the line itself, so a skipped section gives its header's
    // warning and not one more for each of its lines.
    if (!scan.readSection)
        return {}; // the section has been named already
    if (equals == std::string_view::npos)
        return filled(translated("sites", "the line has no \"=\" and is not read: %1"), {line});
    const std::string keyShown(SiteListReader::trimmed(line.substr(0, equals)));
    const std::string key = asciiLower(keyShown);
    if (knownKeys().count(key) == 0)
        return filled(translated("sites", "the key %1 of [%2] is not known and is not read"),
                      {keyShown, scan.sectionShown});
    // Only known keys get this far and are noted; an unknown key is reported as unknown each time
    // it appears.
    if (!scan.seenKeys.insert(key).second)
        return filled(translated("sites", "the key %1 of [%2] appears again and is not read: the first one is"),
                      {keyShown, scan.sectionShown});
    const std::string_view value = SiteListReader::trimmed(line.substr(equals + 1));
    // An empty value gives no warning: the reader then returns the caller's fallback, as if the
    // key were missing.
    if (isNumberKey(key) && !value.empty() && !looksLikeNumber(value)) {
        // The reader itself is asked, through a tiny list of one key, so the number shown follows
        // its rules: "21abc" reads as 21, "yes" as 0.
        const int read = SiteListReader("[s]\nk=" + std::string(value)).integer("s", "k", 0);
        return filled(translated("sites", "%1=%2 in [%3] is not a number: it reads as %4"),
                      {keyShown, value, scan.sectionShown, std::to_string(read)});
    }
    return {};
}

} // namespace

std::vector<std::string> siteListWarnings(const std::string& path, std::string_view bytes)
{
    const SiteListReader reader(bytes);
    Scan scan;
    // Must be done before the scan, since the sections may stand in any order in the file and a
    // header is judged by the final count. A missing section, a missing Server and an empty one
    // all end it: with servers in Site1, Site2 and Site4, readCount is 2.
    while (!reader.text("Site" + std::to_string(scan.readCount + 1), "Server", {}).empty())
        ++scan.readCount;

    std::vector<std::string> warnings;
    std::size_t unsaid = 0; // past the first kMostWarnings
    std::size_t number = 0;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const std::size_t lineEnd = bytes.find('\n', offset);
        const std::string_view line =
            SiteListReader::trimmed(bytes.substr(offset, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - offset));
        offset = lineEnd == std::string_view::npos ? bytes.size() : lineEnd + 1;
        // Counted before blank lines are skipped, so the number is the line's place in the file,
        // from 1.
        ++number;
        if (line.empty())
            continue;
        std::vector<std::string> texts;
        if (line.front() == '[')
            headerWarnings(line, scan, texts);
        else if (std::string text = lineWarning(line, scan); !text.empty())
            texts.push_back(std::move(text));
        // One line can give two texts: a header without "]" whose section is not read either.
        for (const std::string& text : texts) {
            // With 23 texts, 20 are kept and the closing line says "and 3 more", which makes 21
            // entries.
            if (warnings.size() < kMostWarnings)
                warnings.push_back(path + ":" + std::to_string(number) + ": " + text);
            else
                ++unsaid;
        }
    }
    if (unsaid != 0)
        warnings.push_back(filled(translated("sites", "%1: and %2 more"), {path, std::to_string(unsaid)}));
    return warnings;
}

std::vector<std::string> siteListFileWarnings(const std::string& path)
{
    const LocalFileContents file = readLocalFileAndMode(path, SiteListReader::maxFileBytes);
    if (file.kind == LocalFileContents::Kind::Folder)
        return {filled(translated("sites", "%1 is a folder, not a site list file: no site is read from it"), {path})};
    // No bytes are scanned in this case; the size and the limit in MB (4) go into the text
    // instead.
    if (file.kind == LocalFileContents::Kind::TooLarge)
        return {filled(translated("sites", "%1 holds %2 bytes, more than a site list can (%3 MB): no site is read from it"),
                       {path, std::to_string(file.size), std::to_string(SiteListReader::maxFileBytes / (1024 * 1024))})};
    if (file.kind != LocalFileContents::Kind::Regular)
        return {};
    const std::string& bytes = file.bytes;
    std::vector<std::string> warnings = siteListWarnings(path, bytes);
    if (file.othersMayRead) {
        // Any Password line with a value, in a section that is read or not: the file shows it.
        bool passwords = false;
        // Ends at the first password found, since one is enough for the warning. Sections play no
        // part here, so this loop splits the lines itself instead of asking the reader, which
        // would leave out repeated sections and keys.
        for (std::size_t offset = 0; !passwords && offset < bytes.size();) {
            // On a last line without LF, find gives npos and std::min turns it into the size;
            // offset then passes the end and the loop stops.
            const std::size_t lineEnd = std::min(bytes.find('\n', offset), bytes.size());
            const std::string_view line = SiteListReader::trimmed(std::string_view(bytes).substr(offset, lineEnd - offset));
            offset = lineEnd + 1;
            const std::size_t equals = line.find('=');
            // The whole key must match: "#Password=x" has the key "#password" and does not count,
            // nor does "Password=" with only blanks after it.
            passwords = equals != std::string_view::npos && asciiLower(SiteListReader::trimmed(line.substr(0, equals))) == "password"
                && !SiteListReader::trimmed(line.substr(equals + 1)).empty();
        }
        // Added after the limit on warnings was applied, so a long list of other warnings cannot
        // push it out.
        if (passwords)
            warnings.push_back(filled(translated("sites", "%1 holds passwords (Password= lines) and other users may "
                                                          "read it: run chmod 600 %1"),
                                      {path}));
    }
    return warnings;
}
