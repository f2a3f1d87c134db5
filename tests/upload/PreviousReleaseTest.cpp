/*
 * Feeds texts to parsePrevious and checks that each gives either the expected entries or no map at
 * all. Small helpers build a text from a heading and its lines and close it with a matching count,
 * so a case can spoil one point of an otherwise complete map. Accepted entries are flattened to
 * strings for comparison, and the map then goes through previousText and parsePrevious once more.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "upload/PreviousRelease.h"

namespace {

// Sixty-four lower-case hex digits, the full length of a SHA-256. This and kKept must stay above
// kCases, which is built from them when the program starts, in order of definition.
const std::string kHash(64, 'a');
const std::string kKept = ".htupormiva-old-0badf00d-3";

// Closes the text with the count a well-formed map needs. With ended false that last line is left
// out, which gives the text of a map that was cut short.
std::string mapOf(const char* heading, const std::vector<std::string>& lines, bool ended = true)
{
    std::string text = std::string(heading) + "\n";
    std::size_t files = 0;
    for (const std::string& line : lines) {
        text += line + "\n";
        // The version and in-place lines describe the whole map and are not counted, while a stale
        // line is: the four entries of Format1WithoutMeasures plus its version line end in "end
        // 4", and Format2InPlace ends in "end 0".
        if (line.rfind("version ", 0) != 0 && line != "in-place")
            ++files;
    }
    return ended ? text + "end " + std::to_string(files) + "\n" : text;
}

std::string v1(const std::vector<std::string>& lines) { return mapOf(kPreviousFormat1, lines); }
std::string v2(const std::vector<std::string>& lines) { return mapOf(kPreviousFormat, lines); }

struct MapCase
{
    const char* name;
    std::string text;
    // nullopt: not a map. Else each entry as "KIND SIZE HASH KEPT PATH" ("-" for none).
    std::optional<std::vector<std::string>> entries;

    // Lets a failing test print the case by its name instead of the raw bytes of the struct.
    friend std::ostream& operator<<(std::ostream& out, const MapCase& c) { return out << c.name; }
};

std::string shown(const PreviousRelease::Entry& entry)
{
    // Indexed by the number of the entry's kind, so the words must stand in the order of that
    // enum; a kind added there needs a word here.
    static const char* const kinds[] = {"replaced", "added", "dropped", "stale"};
    const auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    // A negative size stands for one that was not recorded, so it shows as "-" while a real size
    // of 0 would show as "0".
    return std::string(kinds[static_cast<int>(entry.kind)]) + " "
        + (entry.size < 0 ? std::string("-") : std::to_string(entry.size)) + " " + orDash(entry.sha256) + " "
        + orDash(entry.kept) + " " + orDash(entry.path);
}

using Lines = std::vector<std::string>;

const MapCase kCases[] = {
    {"Format1WithoutMeasures",
     v1({"version 2.1.50", "replaced gallery/" + kKept + " gallery/view.php", "added img/new.png",
         "dropped " + kKept + " old.js", "stale " + kKept}),
     Lines{"replaced - - gallery/" + kKept + " gallery/view.php", "added - - - img/new.png",
           "dropped - - " + kKept + " old.js", "stale - - " + kKept + " -"}},
    {"Format2WithMeasures", v2({"replaced 30000 " + kHash + " gallery/" + kKept + " gallery/view.php",
                                "added 12 - img/new.png", "dropped - - " + kKept + " old.js", "stale " + kKept}),
     Lines{"replaced 30000 " + kHash + " gallery/" + kKept + " gallery/view.php", "added 12 - - img/new.png",
           "dropped - - " + kKept + " old.js", "stale - - " + kKept + " -"}},
    {"Format2InPlace", v2({"version 2.1.50", "in-place"}), Lines{}},
    {"Format1LineInAFormat2Map", v2({"added img/new.png"}), std::nullopt},
    {"Format2LineInAFormat1Map", v1({"added 12 - img/new.png"}), std::nullopt},
    {"SizeNotANumber", v2({"added 12x - img/new.png"}), std::nullopt},
    {"NegativeSize", v2({"added -12 - img/new.png"}), std::nullopt},
    {"SizeTooLong", v2({"added 1234567890123456789 - img/new.png"}), std::nullopt},
    {"HashTooShort", v2({"added 12 abc img/new.png"}), std::nullopt},
    {"HashInUpperCase", v2({"added 12 " + std::string(64, 'A') + " img/new.png"}), std::nullopt},
    {"PathOutOfTheSite", v2({"added 12 - ../owner.jpg"}), std::nullopt},
    {"AbsolutePath", v2({"added 12 - /etc/passwd"}), std::nullopt},
    {"KeptNameNotOurs", v2({"replaced 12 - photos/owner.jpg index.php"}), std::nullopt},
    {"KeptNameInAnotherFolder", v2({"replaced 12 - " + kKept + " gallery/view.php"}), std::nullopt},
    {"StaleNotOurs", v2({"stale photos/owner.jpg"}), std::nullopt},
    {"UnknownWord", v2({"moved 12 - img/new.png"}), std::nullopt},
    {"TooManyFields", v2({"added 12 - img/new.png extra"}), std::nullopt},
    {"CountWrong", std::string(kPreviousFormat) + "\nadded 12 - a.png\nend 2\n", std::nullopt},
    {"CutShort", mapOf(kPreviousFormat, {"added 12 - a.png"}, false), std::nullopt},
    {"LineAfterTheEnd", v2({"added 12 - a.png"}) + "added 1 - b.png\n", std::nullopt},
    {"AnotherFormat", mapOf("upormiva previous 3", {"added 12 - a.png"}), std::nullopt},
    {"Empty", std::string(), std::nullopt},
};

} // namespace

class PreviousMap : public ::testing::TestWithParam<MapCase>
{
};

// The map's parser takes only lines of the format its heading names, paths inside the site and
// kept names of ours in their file's folder; anything else makes the text no map at all.
TEST_P(PreviousMap, ReadsOnlyWellFormedLinesOfItsFormat)
{
    const MapCase& c = GetParam();
    const std::optional<PreviousRelease> map = parsePrevious(c.text);
    ASSERT_EQ(map.has_value(), c.entries.has_value()) << c.text;
    // A refused text has nothing more to compare, and the lines below dereference the map.
    if (!map)
        return;
    std::vector<std::string> entries;
    for (const PreviousRelease::Entry& entry : map->entries)
        entries.push_back(shown(entry));
    EXPECT_EQ(entries, *c.entries);
    // What is read is written back the same: a map of either format survives its own text.
    const std::optional<PreviousRelease> again = parsePrevious(previousText(*map));
    ASSERT_TRUE(again.has_value()) << previousText(*map);
    EXPECT_EQ(previousText(*again), previousText(*map));
    EXPECT_EQ(again->format, map->format);
}

// The case names become parts of test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Maps, PreviousMap, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
