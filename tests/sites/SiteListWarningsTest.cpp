/*
 * Runs two functions over small site lists and compares the text of their warnings.
 * siteListWarnings takes a name and the bytes of a list, so its cases need no file;
 * siteListFileWarnings takes a path, and its cases write real files in a temporary folder to bring
 * in permissions, size, a missing file and a folder. The first two tests loop over tables of
 * cases, the third builds its large inputs in code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"
#include "sites/SiteListWarnings.h"

namespace fs = std::filesystem;

// What the reader passes over is said, with the line it is on; what it reads is not.
TEST(SiteListWarnings, NameWhatTheReaderPassesOver)
{
    struct Case
    {
        const char* label;
        // Line numbers in the expected texts count from 1 in these bytes, and a header takes a
        // line too: in "[Site1]\nServer=a\n[Site3]\n" the header after the gap is L:3.
        std::string bytes;
        // The complete result in order; an empty list means that nothing in the bytes may be
        // warned about.
        std::vector<std::string> warnings;
    };
    // Both line endings occur, \r\n in the first case and \n in the others. A passed-over section
    // gives one warning for its header and none for the lines under it. A repeated key is matched
    // in any case and its value is not judged: "port=abc" after "Port=21" is reported as a repeat,
    // not as a bad number.
    const std::vector<Case> cases = {
        {"a list as the program writes it", "[Site1]\r\nName=A\r\nServer=s\r\nPort=21\r\nPassive=1\r\nUser=u\r\nPath=/\r\n\r\n", {}},
        {"later keys, in any case", "[site1]\nSERVER=s\nProtocol=sftp\nTlsPin=x\nHostKey=y\nConnections=2\nSafeReplace=0\n"
                                    "Encryption=none\nPasswordEntry=Site2\nhostconnections=3\n; a comment\n# Name=old\n", {}},
        {"a section not named SiteN", "[Family album]\nServer=s\n",
         {"L:1: the section [Family album] is not read: the sections must be named [Site1], [Site2] ... in turn"}},
        {"a section after a gap", "[Site1]\nServer=a\n[Site3]\nServer=c\n",
         {"L:3: the section [Site3] is not read: the list ends before it, since there is no [Site2] with a Server line"}},
        {"a section without a Server ends the list", "[Site1]\nName=a\n[Site2]\nServer=b\n",
         {"L:1: the section [Site1] has no Server line: the list ends here, and neither it nor the sections after it are read",
          "L:3: the section [Site2] is not read: the list ends before it, since there is no [Site1] with a Server line"}},
        {"an unknown key", "[Site1]\nServer=s\nPasword=x\n", {"L:3: the key Pasword of [Site1] is not known and is not read"}},
        {"numbers that read otherwise", "[Site1]\nServer=s\nPassive=yes\nPort=abc\nConnections=3x\nHostConnections=two\n",
         {"L:3: Passive=yes in [Site1] is not a number: it reads as 0", "L:4: Port=abc in [Site1] is not a number: it reads as 0",
          "L:5: Connections=3x in [Site1] is not a number: it reads as 3",
          "L:6: HostConnections=two in [Site1] is not a number: it reads as 0"}},
        {"a line without =", "[Site1]\nServer=s\nPath /www\n", {"L:3: the line has no \"=\" and is not read: Path /www"}},
        {"an unclosed header", "[Site1]\nServer=a\n[Site2\nServer=b\n", {"L:3: the section header [Site2 has no \"]\""}},
        {"a line before any section", "Server=s\n[Site1]\nServer=a\n", {"L:1: the line is not in any section and is not read"}},
        {"a repeated key", "[Site1]\nServer=a\nPort=21\nport=abc\n",
         {"L:4: the key port of [Site1] appears again and is not read: the first one is"}},
        {"a repeated section", "[Site1]\nServer=a\n[SITE1]\nServer=b\n",
         {"L:3: the section [SITE1] is not read: a section of that name comes before it"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // "L" stands where a path would and starts each text. Whole vectors are compared, so an
        // extra, missing or reordered warning fails the case.
        EXPECT_EQ(siteListWarnings("L", c.bytes), c.warnings);
    }
}

// Passwords in a list others may read are worth a word naming the file and the remedy; a private
// list, or one without Password lines, is not.
TEST(SiteListWarnings, AListOthersMayReadThatHoldsPasswords)
{
    TempDir dir;
    const fs::path list = dir / "sites.ini";
    struct Case
    {
        const char* label;
        std::string bytes;
        fs::perms mode;
        // Concerns the password warning alone; the case with [Site3] after a gap also gets a
        // warning for that section.
        bool warned;
    };
    const fs::perms mine = fs::perms::owner_read | fs::perms::owner_write;
    const std::vector<Case> cases = {
        {"shared, with a password", "[Site1]\nServer=s\nPassword=p\n", mine | fs::perms::group_read | fs::perms::others_read, true},
        {"group may read", "[Site1]\nServer=s\nPassword=p\n", mine | fs::perms::group_read, true},
        {"private, with a password", "[Site1]\nServer=s\nPassword=p\n", mine, false},
        {"shared, a password in a section not read", "[Site1]\nServer=s\n[Site3]\nServer=t\npassword = p\n",
         mine | fs::perms::others_read, true},
        {"shared, an empty Password line", "[Site1]\nServer=s\nPassword=\n", mine | fs::perms::others_read, false},
        {"shared, no password", "[Site1]\nServer=s\n", mine | fs::perms::others_read, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(list, c.bytes);
        // The mode is replaced, not added to, so no bit of the case before stays on the shared
        // file. Each mode keeps the owner's write bit, which lets the next round write the file
        // again.
        fs::permissions(list, c.mode);
        const std::vector<std::string> warnings = siteListFileWarnings(list.string());
        const std::string passwords = list.string() + " holds passwords (Password= lines) and other users may read it: "
                                                      "run chmod 600 " + list.string();
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), passwords), c.warned ? 1 : 0)
            << testing::PrintToString(warnings);
        if (c.warned) {
            EXPECT_EQ(warnings.back(), passwords) << "after what the reader passed over";
        }
    }
    // A missing file gives no warning at all, unlike a folder, which gets one.
    EXPECT_EQ(siteListFileWarnings((dir / "missing.ini").string()), std::vector<std::string>{});
    EXPECT_EQ(siteListFileWarnings(dir.path().string()),
              std::vector<std::string>{dir.path().string() + " is a folder, not a site list file: no site is read from it"});
}

// A file that is not a site list can hold millions of lines the reader passes over: the first 20
// are said, the rest counted; a file larger than any list is not read at all, and says its size.
TEST(SiteListWarnings, AFileThatIsNoListGivesFewLines)
{
    std::string junk;
    for (int i = 0; i < 25; ++i)
        junk += "[a]\njunk\n";
    const std::vector<std::string> warnings = siteListWarnings("L", junk);
    // Stops the test on a wrong count, since the indexes up to 20 are used below.
    ASSERT_EQ(warnings.size(), 21u) << testing::PrintToString(warnings);
    EXPECT_EQ(warnings[0], "L:1: the section [a] is not read: the sections must be named [Site1], [Site2] ... in turn");
    EXPECT_EQ(warnings[19], "L:39: the section [a] is not read: a section of that name comes before it");
    EXPECT_EQ(warnings[20], "L: and 5 more") << "one for each of the 25 headers, 20 of them said";

    TempDir dir;
    const fs::path large = dir / "large.ini";
    std::string bytes = "[Site1]\nServer=s\n";
    // One byte above the limit: 4 * 1024 * 1024 + 1 = 4194305, the number the warning must show.
    // The filler forms a single long third line without "=".
    bytes.resize(4u * 1024 * 1024 + 1, 'x');
    writeFile(large, bytes);
    EXPECT_EQ(siteListFileWarnings(large.string()),
              std::vector<std::string>{large.string() + " holds 4194305 bytes, more than a site list can (4 MB): "
                                                         "no site is read from it"});
    // Now exactly 4194304 bytes, the largest size still read; the one warning expected is for the
    // filler line, which has no "=".
    bytes.pop_back();
    writeFile(large, bytes);
    EXPECT_EQ(siteListFileWarnings(large.string()).size(), 1u) << "a list of the largest size is read";
}
