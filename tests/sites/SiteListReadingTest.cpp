// Reading the site list file: every rule of the reader, as small files and the records they give.
#include <gtest/gtest.h>

#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"
#include "sites/MemorySecretStore.h"
#include "tests/sites/ScriptedPrompt.h"
#include "tests/support/TempDir.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// One record as a test expects it, compared field by field. The defaults stand for what the reader
// gives when a key is absent, so a row may stop after path and still check the seven fields behind
// it.
struct Site
{
    std::string name, server;
    // passive is an int because the number itself is kept: Passive=7 has to come back as 7.
    // SafeReplace differs, since there a 7 is expected as 1.
    int port = 21, passive = 1;
    std::string user, password, path = "/";
    std::string protocol = "ftp", encryption = "none", tlsPin = {}, hostKey = {};
    int connections = 4, safeReplace = 1, hostConnections = 0;
    bool operator==(const Site&) const = default;
};

// GoogleTest prints both lists through this when they differ. It is found by argument-dependent
// lookup, so it has to stay in the namespace of Site. Name and server are cut to 40 characters
// because some rows hold 4095; the comparison still uses the full text.
std::ostream& operator<<(std::ostream& out, const Site& s)
{
    return out << "{" << s.name.substr(0, 40) << "|" << s.server.substr(0, 40) << "|" << s.port << "|" << s.passive
               << "|" << s.user << "|" << s.password << "|" << s.path << "|" << s.protocol << "|" << s.encryption
               << "|" << s.tlsPin << "|" << s.hostKey << "|" << s.connections << "|" << s.safeReplace << "|"
               << s.hostConnections << "}";
}

std::vector<Site> sitesOf(const CSiteArray& array)
{
    std::vector<Site> out;
    for (int i = 0; i < array.GetSiteCount(); ++i) {
        const CSiteInfo& s = *array.GetSite(i);
        // The values reach Site's fields by position. Many neighbours share a type, so swapping
        // two strings here or in Site would still compile and fill the wrong fields.
        out.push_back({s.m_strName, s.m_strServer, s.m_nPort, s.m_bPassive, s.m_strUser, s.m_strPassword, s.m_strPath,
                       s.m_protocol, s.m_encryption, s.m_tlsPin, s.m_hostKey, s.m_connections, s.m_safeReplace,
                       s.m_hostConnections});
    }
    return out;
}

// Literal bytes, NULs included.
template <std::size_t N>
std::string bytes(const char (&literal)[N])
{
    // N counts the literal's closing NUL, which is left off. The length is passed because a string
    // built from a bare pointer would end at the first NUL: bytes("ab\0cd") gives five bytes, not
    // two.
    return {literal, N - 1};
}

// A site with the reader's defaults for everything but the server.
Site plain(const std::string& server)
{
    // The name repeats the server because that is what the reader gives when there is no Name key;
    // a Name that is present but empty stays empty.
    return {server, server, 21, 1, "", "", "/"};
}

Site upload(int connections, int safeReplace)
{
    Site site = plain("h");
    site.connections = connections;
    site.safeReplace = safeReplace;
    return site;
}

Site hostConnections(int connections)
{
    Site site = plain("h");
    site.hostConnections = connections;
    return site;
}

// The port is expected as parsed, with no check that it is a usable one: 0 and -5 are kept, and
// 99999999999999999999 becomes INT_MAX.
Site withPort(int port)
{
    Site s = plain("h");
    s.port = port;
    return s;
}

Site withPassive(int passive)
{
    Site s = plain("h");
    s.passive = passive;
    return s;
}

Site secured(std::string protocol, std::string encryption, std::string tlsPin = {}, std::string hostKey = {})
{
    Site s = plain("h");
    s.protocol = std::move(protocol);
    s.encryption = std::move(encryption);
    s.tlsPin = std::move(tlsPin);
    s.hostKey = std::move(hostKey);
    return s;
}

// An input and the records it must give. An unset file is a missing list, while "" is a list of no
// bytes; stored holds pairs of section name and secret that are in the store before the load.
struct ReadCase
{
    const char* what;
    std::optional<std::string> file; // nullopt: no file at all
    std::vector<Site> expected;
    std::vector<std::pair<std::string, std::string>> stored = {}; // secret-store entries of this file
};

// These two have to stand above readCases, which uses them: such objects are initialised in the
// order they are written in the file. The reader keeps 4095 of the 5000 characters, so the last
// 905 are dropped.
const std::string longValue(5000, 'v');
const std::string megabyte(1 << 20, 'x');

// Sections are read as Site1, Site2 and so on, whatever their order in the file, and the list ends
// at the first number that is absent or has no Server. An empty expected list therefore means that
// Site1 itself gave no record. In a new row, pass text with a NUL through bytes(), and let no hex
// digit directly follow a \x escape, since it would be taken into the escape.
const std::vector<ReadCase> readCases = {
    {"no file", std::nullopt, {}},
    {"empty file", "", {}},
    {"written form, CR LF",
     "[Site1]\r\nName=Home\r\nServer=ftp.home\r\nPort=2121\r\nPassive=0\r\nUser=me\r\nPath=/www\r\n\r\n",
     {{"Home", "ftp.home", 2121, 0, "me", "", "/www"}}},
    {"LF only", "[Site1]\nName=Home\nServer=ftp.home\nUser=me\n", {{"Home", "ftp.home", 21, 1, "me", "", "/"}}},
    {"no final line end", "[Site1]\r\nServer=ftp.home", {plain("ftp.home")}},
    {"server key alone gives every default", "[Site1]\r\nServer=ftp.a\r\n", {plain("ftp.a")}},
    {"names in any letter case", "[sItE1]\nsErVeR=ftp.a\nNAME=n\nport=7\npAsSiVe=0\nuser=u\nPATH=/p\n",
     {{"n", "ftp.a", 7, 0, "u", "", "/p"}}},
    {"blanks around names and values, inner blanks kept",
     "  [ Site1 ]  \r\n  Server =  ftp.a \t\r\n Name\t=\t My  site \r\n User = a b\r\n",
     {{"My  site", "ftp.a", 21, 1, "a b", "", "/"}}},
    {"sections and keys in any order",
     "[Site2]\nServer=two\n[Site1]\nPath=/one\nServer=one\n", {{"one", "one", 21, 1, "", "", "/one"}, plain("two")}},
    {"gap after Site2: Site4 is not read", "[Site1]\nServer=a\n[Site2]\nServer=b\n[Site4]\nServer=d\n",
     {plain("a"), plain("b")}},
    {"Site1 without Server ends the list", "[Site1]\nName=x\n[Site2]\nServer=b\n", {}},
    {"empty Server ends the list", "[Site1]\nServer=a\n[Site2]\nServer=  \n[Site3]\nServer=c\n", {plain("a")}},
    {"Name present but empty", "[Site1]\nServer=a\nName=\n[Site2]\nServer=b\n",
     {{"", "a", 21, 1, "", "", "/"}, plain("b")}},
    {"Path present but empty", "[Site1]\nServer=a\nPath=\n", {{"a", "a", 21, 1, "", "", ""}}},
    {"Passive=7 is on as read", "[Site1]\nServer=h\nPassive=7\n", {withPassive(7)}},
    {"Passive empty gives the default", "[Site1]\nServer=h\nPassive=\n", {withPassive(1)}},
    {"Passive not a number is 0", "[Site1]\nServer=h\nPassive=yes\n", {withPassive(0)}},
    {"Port with text after the number", "[Site1]\nServer=h\nPort=2121abc\n", {withPort(2121)}},
    {"Port not a number is 0", "[Site1]\nServer=h\nPort=ftp\n", {withPort(0)}},
    {"Port negative", "[Site1]\nServer=h\nPort=-5\n", {withPort(-5)}},
    {"Port with plus sign", "[Site1]\nServer=h\nPort=+990\n", {withPort(990)}},
    {"Port blank gives the default", "[Site1]\nServer=h\nPort=   \n", {withPort(21)}},
    {"Port too large holds at the limit", "[Site1]\nServer=h\nPort=99999999999999999999\n", {withPort(INT_MAX)}},
    {"Port too small holds at the limit", "[Site1]\nServer=h\nPort=-99999999999999999999\n", {withPort(INT_MIN)}},
    {"value of 5000 characters cut to 4095", "[Site1]\nServer=h\nName=" + longValue + "\n",
     {{longValue.substr(0, 4095), "h", 21, 1, "", "", "/"}}},
    {"Server of 1 MB cut to 4095", "[Site1]\nServer=" + megabyte, {plain(megabyte.substr(0, 4095))}},
    {"a 1 MB line without '=' is ignored", "[Site1]\n" + megabyte + "\nServer=h\n", {plain("h")}},
    {"other sections and keys are ignored", "Server=x\n[Other]\nServer=y\n[Site1]\nColor=red\nServer=h\n",
     {plain("h")}},
    {"keys before any section belong to none", "Server=x\n[Site1]\nName=n\n", {}},
    {"a repeated key: the first counts", "[Site1]\nServer=first\nServer=second\n", {plain("first")}},
    {"a repeated section: the first counts", "[Site1]\nServer=first\n[site1]\nServer=second\nUser=u\n",
     {plain("first")}},
    {"section header without closing bracket", "[Site1\nServer=h\n", {plain("h")}},
    {"text after the closing bracket", "[Site1] comment\nServer=h\n", {plain("h")}},
    {"a line without '=' is ignored", "[Site1]\nServer\nServer=h\n", {plain("h")}},
    {"'=' inside a value is kept", "[Site1]\nServer=h\nPath=/a=b\n", {{"h", "h", 21, 1, "", "", "/a=b"}}},
    {"8-bit bytes are kept as they are", "[Site1]\nServer=h\nName=Caf\xe9 \xc3\xa9t\xc3\xa9\n",
     {{"Caf\xe9 \xc3\xa9t\xc3\xa9", "h", 21, 1, "", "", "/"}}},
    {"a NUL ends the value", bytes("[Site1]\nServer=ab\0cd\nName=n\0\n"), {{"n", "ab", 21, 1, "", "", "/"}}},
    {"binary junk", bytes("\xff\xfe[\0\x01Site1]\n=\n==\n[\n]\n\x7f\x80\r\r\r"), {}},
    {"CR alone is no line end", "[Site1]\rServer=h\r", {}},
    {"Password key", "[Site1]\nServer=h\nPassword=  from file \n", {{"h", "h", 21, 1, "", "from file", "/"}}},
    {"Password key wins over the store", "[Site1]\nServer=h\nPassword=from file\n",
     {{"h", "h", 21, 1, "", "from file", "/"}}, {{"Site1", "from store"}}},
    {"no Password key: the store", "[Site1]\nServer=h\n[Site2]\nServer=i\n",
     {{"h", "h", 21, 1, "", "one", "/"}, {"i", "i", 21, 1, "", "", "/"}}, {{"Site1", "one"}}},
    {"connection keys as written",
     "[Site1]\r\nServer=h\r\nProtocol=sftp\r\nHostKey=SHA256:abc/DEF+0\r\n\r\n"
     "[Site2]\r\nServer=h\r\nEncryption=explicit\r\nTlsPin=sha256//AbC+/0=\r\n\r\n",
     {secured("sftp", "none", "", "SHA256:abc/DEF+0"), secured("ftp", "explicit", "sha256//AbC+/0=")}},
    {"connection keys in any letter case, values kept as read",
     "[Site1]\nServer=h\nprotocol = SFTP \nENCRYPTION=Implicit\n", {secured("SFTP", "Implicit")}},
    {"unknown connection values are kept for the connect to refuse",
     "[Site1]\nServer=h\nProtocol=gopher\nEncryption=maybe\n", {secured("gopher", "maybe")}},
    {"empty connection keys give the defaults", "[Site1]\nServer=h\nProtocol=\nEncryption=  \nTlsPin=\nHostKey=\n",
     {plain("h")}},
    {"empty Password key: the store", "[Site1]\nServer=h\nPassword=\n", {{"h", "h", 21, 1, "", "stored", "/"}},
     {{"Site1", "stored"}}},
    {"upload keys as written; any SafeReplace but 0 is on; a number out of range is kept",
     "[Site1]\nServer=h\nConnections=8\nSafeReplace=0\n[Site2]\nServer=h\nconnections= 1 \nSafeReplace=7\n"
     "[Site3]\nServer=h\nConnections=12\n",
     {upload(8, 0), upload(1, 1), upload(12, 1)}},
    {"empty upload keys give the defaults", "[Site1]\nServer=h\nConnections=\nSafeReplace=\n", {plain("h")}},
    {"HostConnections as written, in any letter case; absent, empty or 0: not set",
     "[Site1]\nServer=h\nHostConnections=3\n[Site2]\nServer=h\nhostconnections= 12 \n[Site3]\nServer=h\n"
     "HostConnections=-2\n[Site4]\nServer=h\nHostConnections=\n[Site5]\nServer=h\nHostConnections=0\n",
     {hostConnections(3), hostConnections(12), hostConnections(-2), plain("h"), plain("h")}},
};

// Names the case in test lists and reports instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.what;
}

class SiteListReading : public testing::TestWithParam<ReadCase>
{
};

TEST_P(SiteListReading, GivesTheseRecords)
{
    const ReadCase& c = GetParam();
    TempDir dir;
    const std::string listPath = (dir / "upormiva.ini").string();
    if (c.file)
        writeFile(listPath, *c.file);
    MemorySecretStore store;
    std::string error;
    // Entries belong to a list path and a section name, so they are stored under this run's path
    // and before the load. In the row with two sites and one entry, Site2 finds nothing and its
    // password stays empty.
    for (const auto& [entry, secret] : c.stored)
        store.write(listPath, entry, "stored before", secret, error);
    ScriptedPrompt prompt;
    CSiteArray array(store, prompt, listPath);
    array.AddSite(new CSiteInfo("old", "old", 21, 1, "", "", "/")); // a load discards what was there

    // This has to replace the record added above, so even the rows that expect nothing prove
    // something: a reader that only appended would leave "old" in the list.
    array.LoadSites();

    EXPECT_EQ(sitesOf(array), c.expected);
    EXPECT_TRUE(prompt.questions.empty() && prompt.errors.empty()) << "loading shows no message";
}

// Each row becomes a test of its own, numbered by its place in readCases, so a row added in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, SiteListReading, testing::ValuesIn(readCases));

// Whatever bytes the file holds, loading gives records that survive a save and a second load
// unchanged. Deterministic junk built from the file's own tokens finds the corners of the parser.
TEST(SiteListJunk, AnyBytesLoadAndSurviveASave)
{
    // Tokens that start with a line end open a new line and so can form a key; the others join on
    // to whatever precedes them, which gives broken headers, doubled signs and values with stray
    // bytes.
    static const std::vector<std::string> tokens = {
        "[Site1]\n", "[sitE2]\r\n", "\nServer=", "\nserver = h", "\nName=", "\nPort=", "\nPassword=",
        "[", "]", "=", "\n", "\r\n", "\r", std::string(1, '\0'), " ", "\t", "Site1", "site2", "SITE3", "Server",
        "Name", "Port", "Passive", "Password", "User", "Path", "\nProtocol=", "\nEncryption=", "\nTlsPin=",
        "\nHostKey=", "\nConnections=", "\nSafeReplace=", "ftp", "SFTP", "none", "implicit", "-", "+", "7", "99999999999", "x", "\xff", "\x80",
        ";", "\"", std::string(100, 'y')};
    // The fixed seed gives the same 400 inputs in every run, so the round number in a failure is
    // enough to find the input again.
    std::uint64_t state = 20261222;
    auto next = [&state] {
        // A linear congruential generator, whose product may wrap because the type is unsigned.
        // The low bits of such a generator repeat after short cycles, so only the upper 31 are
        // used.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    TempDir dir;
    const std::string listPath = (dir / "upormiva.ini").string();
    int loadedSomething = 0;
    for (int round = 0; round < 400; ++round) {
        std::string junk;
        // At most 39 tokens of at most 100 characters are joined, so a text never exceeds 3900
        // characters. Longer tokens or a higher count have to stay under the cut as well.
        const std::size_t count = next() % 40; // below the 4095 cut: a cut value may end in a blank
        for (std::size_t i = 0; i < count; ++i)
            junk += tokens[next() % tokens.size()];
        writeFile(listPath, junk);
        // The store is new in each round but shared by both arrays, so the second load can find a
        // password whether the save left it in the file or in the store.
        MemorySecretStore store;
        ScriptedPrompt prompt;
        CSiteArray first(store, prompt, listPath);
        first.LoadSites();
        const std::vector<Site> loaded = sitesOf(first);
        for (const Site& s : loaded)
            ASSERT_FALSE(s.server.empty());
        loadedSomething += loaded.empty() ? 0 : 1;
        ASSERT_TRUE(first.SaveSites());
        CSiteArray second(store, prompt, listPath);
        second.LoadSites();
        // Only the records have to survive, not the text: the save may write the list in another
        // form than the junk it was read from.
        ASSERT_EQ(sitesOf(second), loaded) << "round " << round;
    }
    EXPECT_GT(loadedSomething, 0) << "the junk never formed a site: the test proves little";
}

} // namespace
