/*
 * Checks the parsers that turn a server's folder listing into named entries, with no server
 * involved: literal listing text goes in, and the entries that come out are compared with a table.
 * The machine and long listing forms each have a test whose sample mixes good lines with lines
 * that must be dropped. Both flatten the resulting entries into plain rows, so a mismatch points
 * at one field of one name. A parameterised test then feeds lines without a name to the file
 * parser and the folder parser alike.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/FolderEntries.h"

namespace {

// One entry as a plain row: the map key beside the two fields compared. A size of -1 means that
// the file was listed without a usable size.
struct Listed
{
    std::string name;
    std::int64_t size;
    std::string time;
};

// Rows come out in the container's own order, so the expected tables are sorted by name, not by
// place in the listing: "a name; ..." stands before index.php though its line comes later.
std::vector<Listed> listed(const FolderEntries& entries)
{
    std::vector<Listed> out;
    for (const auto& [name, entry] : entries)
        out.push_back({name, entry.size, entry.time});
    return out;
}

void expectListed(const FolderEntries& entries, const std::vector<Listed>& wanted)
{
    const std::vector<Listed> got = listed(entries);
    // A differing count ends this helper here, before the loop could index past the shorter
    // vector.
    ASSERT_EQ(got.size(), wanted.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, wanted[i].name);
        EXPECT_EQ(got[i].size, wanted[i].size) << got[i].name;
        EXPECT_EQ(got[i].time, wanted[i].time) << got[i].name;
    }
}

} // namespace

// Only regular files count; facts in any case and order; a name is everything after the first
// space, semicolons and spaces included.
TEST(FolderEntries, MachineListingGivesEachFilesSizeAndModifyFacts)
{
    const std::string listing = "type=cdir;modify=20261222090000; /site\r\n"
                                "type=pdir;modify=20261222090000; ..\r\n"
                                "type=dir;size=4096;modify=20261222090000; gallery\r\n"
                                "type=file;size=1234;modify=20261222090102; index.php\r\n"
                                "Modify=20261222090103.250;Size=5;Type=File;perm=r; a name; with ; semicolons\r\n"
                                "type=file;modify=20261222090104; no size\r\n"
                                "type=file;size=12x;modify=20261222090105; odd size\r\n"
                                "type=OS.unix=symlink;size=3;modify=20261222090106; link\r\n"
                                "garbage without facts\r\n"
                                "\r\n";
    // A missing or malformed size keeps the file with -1: "12x" is not read as 12. The time stays
    // as sent, its fraction ".250" included.
    expectListed(machineListingEntries(listing), {
                                                     {"a name; with ; semicolons", 5, "20261222090103.250"},
                                                     {"index.php", 1234, "20261222090102"},
                                                     {"no size", -1, "20261222090104"},
                                                     {"odd size", -1, "20261222090105"},
                                                 });
}

TEST(FolderEntries, LongListingGivesSizeAndTheThreeTimeFields)
{
    const std::string listing = "total 12\n"
                                "drwxr-xr-x    2 user     group        4096 Dec 22 09:00 gallery\n"
                                "-rw-r--r--    1 user     group        1234 Dec 22 09:01 index.php\n"
                                "-rw-r--r--    1 user     group           5 Jun  3  2025 two  spaces\n"
                                "lrwxrwxrwx    1 user     group           3 Dec 22 09:00 link -> x\n"
                                "-rw-r--r--    1 user     group          1x Dec 22 09:00 odd\n"
                                "-rw-r--r-- short\n";
    // The time fields are joined by single spaces, so "Jun  3  2025" becomes "Jun 3 2025", while
    // the double space inside a name stays. Unlike in a machine listing, a malformed size ("1x")
    // drops the whole line.
    expectListed(longListingEntries(listing), {
                                                  {"index.php", 1234, "Dec 22 09:01"},
                                                  {"two  spaces", 5, "Jun 3 2025"},
                                              });
}

// A long-listing line that ends right after its time names nothing: neither a file nor a folder
// named "" (a caller would ask the server about the folder itself).
struct NamelessLine
{
    // Becomes the end of the test's name, so it may hold just letters, digits and underscores.
    const char* what;
    std::string listing;
};

class LongListingNameless : public testing::TestWithParam<NamelessLine>
{
};

TEST_P(LongListingNameless, NamesNoEntry)
{
    // Each line goes through both parsers, whichever kind it describes.
    EXPECT_TRUE(longListingEntries(GetParam().listing).empty());
    EXPECT_TRUE(realFoldersIn(GetParam().listing).empty());
}

INSTANTIATE_TEST_SUITE_P(
    FolderEntries, LongListingNameless,
    testing::Values(NamelessLine{"FileEndingInOneSpace", "-rw-r--r--    1 user     group        1234 Dec 22 09:01 \r\n"},
                    NamelessLine{"FolderEndingInOneSpace", "drwxr-xr-x    2 user     group        4096 Dec 22 09:00 \n"},
                    NamelessLine{"LastLineWithoutLineEnd", "-rw-r--r--    1 user     group           5 Jun  3  2025 "}),
    [](const testing::TestParamInfo<NamelessLine>& info) { return std::string(info.param.what); });
