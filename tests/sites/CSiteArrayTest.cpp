// Saving the site list: the written bytes, passwords in the secret store, and failed saves.
#include <gtest/gtest.h>

#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"
#include "sites/MemorySecretStore.h"
#include "sites/SiteListFormat.h"
#include "sites/SiteListReader.h"
#include "tests/sites/FakeRefusingStore.h"
#include "tests/sites/ScriptedPrompt.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The result is a raw pointer because AddSite takes the record over and the array deletes it
// later. The other fields follow from the name: site("one", "p1") is ftp.one, port 21, passive 1,
// user user-one, path /one. The expected texts and section() count on exactly these values, so a
// change here has to be made there too.
CSiteInfo* site(const std::string& name, const std::string& password = {})
{
    return new CSiteInfo(name, "ftp." + name, 21, 1, "user-" + name, password, "/" + name);
}

// Gives the password stored for one section of one list. A missing entry comes back as "<absent>",
// so a test can tell it from an entry that holds an empty password.
std::string entry(const MemorySecretStore& store, const std::string& listPath, const std::string& name)
{
    // The iterator is compared with the end() of a second call, so entries() has to hand out the
    // same map both times and not a fresh copy.
    const auto found = store.entries().find({listPath, name});
    return found == store.entries().end() ? "<absent>" : found->second;
}

// Lists what lies directly in folder, files and folders alike, without going deeper. Tests compare
// the whole result, so a temporary file left behind by a save shows up as an extra name.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    // A directory iterator gives names in no fixed order, so without sorting the comparisons could
    // fail by chance.
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder, an
// empty store and a prompt that has recorded nothing.
class SiteListFile : public testing::Test
{
protected:
    // Declared before listPath, whose initialiser uses it; members are initialised in the order
    // they are declared.
    TempDir dir;
    // Only the path is made here, not the file. A test that needs an existing list writes it
    // itself.
    std::string listPath = (dir / "upormiva.ini").string();
    MemorySecretStore store;
    ScriptedPrompt prompt;
};

// ---- the written form

CSiteInfo secured(CSiteInfo site, std::string protocol, std::string encryption, std::string tlsPin = {},
                  std::string hostKey = {})
{
    // site is the function's own copy, so a table row can pass a plain brace list and get the
    // altered record back. A pin or host key that is not given is set to empty, which adds no line
    // to the written list.
    site.m_protocol = std::move(protocol);
    site.m_encryption = std::move(encryption);
    site.m_tlsPin = std::move(tlsPin);
    site.m_hostKey = std::move(hostKey);
    return site;
}

// Sets the two upload settings. 4 connections with safeReplace 1 are the defaults, which a save
// leaves out: (4, 1) adds no line, (12, 1) adds only Connections=12, and (1, 0) adds Connections=1
// and SafeReplace=0.
CSiteInfo uploading(CSiteInfo site, int connections, int safeReplace)
{
    site.m_connections = connections;
    site.m_safeReplace = safeReplace;
    return site;
}

// Sets the connection count for the host. 0 counts as not set and is left out of the file; every
// other value in the table, -1 included, is written as it is held.
CSiteInfo sharingHost(CSiteInfo site, int hostConnections)
{
    site.m_hostConnections = hostConnections;
    return site;
}

// Sets the album's address; an empty one adds no Url line.
CSiteInfo withAlbum(CSiteInfo site, std::string url)
{
    site.m_url = std::move(url);
    return site;
}

// One list to save and the complete bytes the file must then hold, including the CRLF line ends
// and the blank line that closes each section.
struct WriteCase
{
    const char* what;
    std::vector<CSiteInfo> sites;
    std::string expected;
};

// Together the rows fix the order of the lines: Name, Server, Port, Passive, User and Path come
// first in every section, then the settings that differ from their defaults. Defaults are
// recognised in any letter case, so "FTP" with "NONE" adds nothing, while an unknown value such as
// "Gopher" is kept as spelled. The passwords "secret" and "p1" are in the records but in none of
// the expected texts.
const std::vector<WriteCase> writeCases = {
    {"no site: 0 bytes", {}, ""},
    {"one site",
     {{"Home", "ftp.home", 2121, 0, "me", "secret", "/www"}},
     "[Site1]\r\nName=Home\r\nServer=ftp.home\r\nPort=2121\r\nPassive=0\r\nUser=me\r\nPath=/www\r\n\r\n"},
    {"two sites, passive 7 written as 1, negative port, empty texts as held",
     {{"A b", "h1", -5, 7, "", "p1", ""}, {"", "", 0, 1, " u ", "", "public_html"}},
     "[Site1]\r\nName=A b\r\nServer=h1\r\nPort=-5\r\nPassive=1\r\nUser=\r\nPath=\r\n\r\n"
     "[Site2]\r\nName=\r\nServer=\r\nPort=0\r\nPassive=1\r\nUser= u \r\nPath=public_html\r\n\r\n"},
    {"connection settings at their defaults add no line",
     {secured({"A", "h", 21, 1, "u", "", "/"}, "ftp", "none"), secured({"B", "h", 21, 1, "u", "", "/"}, "FTP", "NONE")},
     "[Site1]\r\nName=A\r\nServer=h\r\nPort=21\r\nPassive=1\r\nUser=u\r\nPath=/\r\n\r\n"
     "[Site2]\r\nName=B\r\nServer=h\r\nPort=21\r\nPassive=1\r\nUser=u\r\nPath=/\r\n\r\n"},
    {"connection settings after the seven lines, only those that differ",
     {secured({"S", "h", 22, 1, "u", "", "www"}, "sftp", "none", "", "SHA256:k/E+y"),
      secured({"T", "h", 21, 1, "u", "", "/"}, "ftp", "explicit-if-available", "sha256//p+I/n=")},
     "[Site1]\r\nName=S\r\nServer=h\r\nPort=22\r\nPassive=1\r\nUser=u\r\nPath=www\r\nProtocol=sftp\r\n"
     "HostKey=SHA256:k/E+y\r\n\r\n"
     "[Site2]\r\nName=T\r\nServer=h\r\nPort=21\r\nPassive=1\r\nUser=u\r\nPath=/\r\n"
     "Encryption=explicit-if-available\r\nTlsPin=sha256//p+I/n=\r\n\r\n"},
    {"upload settings only where they differ from four connections and safe replacement",
     {uploading({"A", "h", 21, 1, "u", "", "/"}, 4, 1), uploading({"B", "h", 21, 1, "u", "", "/"}, 1, 0),
      uploading({"C", "h", 21, 1, "u", "", "/"}, 12, 1)},
     "[Site1]\r\nName=A\r\nServer=h\r\nPort=21\r\nPassive=1\r\nUser=u\r\nPath=/\r\n\r\n"
     "[Site2]\r\nName=B\r\nServer=h\r\nPort=21\r\nPassive=1\r\nUser=u\r\nPath=/\r\nConnections=1\r\n"
     "SafeReplace=0\r\n\r\n"
     "[Site3]\r\nName=C\r\nServer=h\r\nPort=21\r\nPassive=1\r\nUser=u\r\nPath=/\r\nConnections=12\r\n\r\n"},
    {"HostConnections only where it is set, between Connections and SafeReplace",
     {sharingHost({"A", "h", 21, 1, "u", "", "/"}, 0), sharingHost(uploading({"B", "h", 21, 1, "u", "", "/"}, 2, 0), 3),
      sharingHost({"C", "h", 21, 1, "u", "", "/"}, -1)},
     "[Site1]\r\nName=A\r\nServer=h\r\nPort=21\r\nPassive=1\r\nUser=u\r\nPath=/\r\n\r\n"
     "[Site2]\r\nName=B\r\nServer=h\r\nPort=21\r\nPassive=1\r\nUser=u\r\nPath=/\r\nConnections=2\r\n"
     "HostConnections=3\r\nSafeReplace=0\r\n\r\n"
     "[Site3]\r\nName=C\r\nServer=h\r\nPort=21\r\nPassive=1\r\nUser=u\r\nPath=/\r\nHostConnections=-1\r\n\r\n"},
    {"the album's address only where it is set, after the connection settings",
     {withAlbum({"A", "h", 21, 1, "u", "", "/"}, ""),
      withAlbum(secured({"B", "h", 21, 1, "u", "", "/"}, "sftp", "none"), "https://example.com/album/")},
     "[Site1]\r\nName=A\r\nServer=h\r\nPort=21\r\nPassive=1\r\nUser=u\r\nPath=/\r\n\r\n"
     "[Site2]\r\nName=B\r\nServer=h\r\nPort=21\r\nPassive=1\r\nUser=u\r\nPath=/\r\nProtocol=sftp\r\n"
     "Url=https://example.com/album/\r\n\r\n"},
    {"unknown connection values are written as held",
     {secured({"U", "h", 21, 1, "u", "", "/"}, "Gopher", "maybe")},
     "[Site1]\r\nName=U\r\nServer=h\r\nPort=21\r\nPassive=1\r\nUser=u\r\nPath=/\r\nProtocol=Gopher\r\n"
     "Encryption=maybe\r\n\r\n"},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's description when a case
// fails. Without it the struct would be shown as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* out)
{
    *out << c.what;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time, beside the one SiteListFile already derives from.
class SiteListWriting : public SiteListFile, public testing::WithParamInterface<WriteCase>
{
};

// Saves the row's records to a path where no file exists yet and compares the file as a whole, so
// an extra, missing or reordered line fails.
TEST_P(SiteListWriting, WritesExactlyTheseBytes)
{
    CSiteArray array(store, prompt, listPath);
    // The array deletes what it is given, so it gets a heap copy of each record; the table's own
    // records stay as they are.
    for (const CSiteInfo& s : GetParam().sites)
        array.AddSite(new CSiteInfo(s));

    ASSERT_TRUE(array.SaveSites());

    // Checked apart from the content because the first row expects an empty file: saving a list
    // without sites must still create one.
    ASSERT_TRUE(fs::exists(listPath));
    EXPECT_EQ(readFile(listPath), GetParam().expected);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"upormiva.ini"}) << "no temporary file is left";
    // With a store that takes every password and a writable folder, a save has nothing to ask or
    // report.
    EXPECT_TRUE(prompt.questions.empty() && prompt.errors.empty());
}

// Makes one test per row, named by its index as in
// Cases/SiteListWriting.WritesExactlyTheseBytes/0. A row put in the middle shifts the numbers of
// those after it.
INSTANTIATE_TEST_SUITE_P(Cases, SiteListWriting, testing::ValuesIn(writeCases));

// Two arrays share nothing but the file and the secret store, so whatever the second one holds
// must have gone through these. The first password contains '=', ';', blanks and quotes, which
// would be awkward in an ini line but must come back unchanged.
TEST_F(SiteListFile, SaveThenLoadGivesTheSameSites)
{
    const std::vector<CSiteInfo> sites = {
        {"Home site", "ftp.home.example", 2121, 0, "me", "p=1 ;\"x\"", "/www/album"},
        {"Caf\xc3\xa9", "10.0.0.1", 21, 1, "anonymous", "guest@example.com", "/"},
        {"no password", "h", 990, 1, "", "", "public_html"},
        secured({"secure", "h", 990, 1, "u", "pw", "/"}, "ftp", "implicit", "sha256//AbC+/0="),
        secured({"sftp", "h", 22, 1, "u", "pw", "/"}, "SFTP", "explicit", "", "SHA256:k/E+y"),
    };
    CSiteArray saved(store, prompt, listPath);
    for (const CSiteInfo& s : sites)
        saved.AddSite(new CSiteInfo(s));
    ASSERT_TRUE(saved.SaveSites());

    // The saving array is still alive here, so the load cannot depend on anything its destructor
    // might do.
    CSiteArray loaded(store, prompt, listPath);
    loaded.LoadSites();

    // Has to be an ASSERT: the loop indexes sites with the loaded count, and a surplus record
    // would read past the end of the vector.
    ASSERT_EQ(loaded.GetSiteCount(), static_cast<int>(sites.size()));
    for (int i = 0; i < loaded.GetSiteCount(); ++i) {
        const CSiteInfo& a = sites[static_cast<std::size_t>(i)];
        const CSiteInfo& b = *loaded.GetSite(i);
        EXPECT_EQ(b.m_strName, a.m_strName);
        EXPECT_EQ(b.m_strServer, a.m_strServer);
        EXPECT_EQ(b.m_nPort, a.m_nPort);
        EXPECT_EQ(b.m_bPassive, a.m_bPassive);
        EXPECT_EQ(b.m_strUser, a.m_strUser);
        EXPECT_EQ(b.m_strPassword, a.m_strPassword);
        EXPECT_EQ(b.m_strPath, a.m_strPath);
        EXPECT_EQ(b.m_protocol, a.m_protocol);
        EXPECT_EQ(b.m_encryption, a.m_encryption);
        EXPECT_EQ(b.m_tlsPin, a.m_tlsPin);
        EXPECT_EQ(b.m_hostKey, a.m_hostKey);
    }
    EXPECT_EQ(readFile(listPath).find("guest@example.com"), std::string::npos) << "passwords stay out of the file";
    EXPECT_EQ(entry(store, listPath, "Site1"), "p=1 ;\"x\"");
}

// A load normalises what it reads, and the save then writes that normalised form, not the text
// that was in the file.
TEST_F(SiteListFile, CutAndPassiveValuesAreWrittenAsLoaded)
{
    // A value is cut to 4095 characters, so 905 of the 5000 are dropped. Passive=7 is there to
    // show that any such number is written back as 1.
    writeFile(listPath, "[Site1]\nServer=h\nPassive=7\nName=" + std::string(5000, 'n') + "\n");
    CSiteArray array(store, prompt, listPath);
    array.LoadSites();
    ASSERT_TRUE(array.SaveSites());
    // The input had LF line ends and no Port, User or Path. The save writes CRLF, puts the keys in
    // its own order and fills in 21, an empty user and "/".
    EXPECT_EQ(readFile(listPath), "[Site1]\r\nName=" + std::string(4095, 'n') +
                                      "\r\nServer=h\r\nPort=21\r\nPassive=1\r\nUser=\r\nPath=/\r\n\r\n");
}

// A password found in the list itself is loaded like any other, and the next save puts it into the
// store and leaves its line out of the file.
TEST_F(SiteListFile, PasswordKeyMovesIntoTheStore)
{
    writeFile(listPath, "[Site1]\r\nServer=h\r\nPassword=from-file\r\n[Site2]\r\nServer=i\r\nPassword=two\r\n");
    CSiteArray array(store, prompt, listPath);
    array.LoadSites();
    ASSERT_EQ(array.GetSite(0)->m_strPassword, "from-file");

    ASSERT_TRUE(array.SaveSites());

    const std::string written = readFile(listPath);
    // Looking for the bare word also catches a PasswordEntry line, so this shows that the sections
    // refer to no other entry either.
    EXPECT_EQ(written.find("Password"), std::string::npos);
    EXPECT_EQ(written.find("from-file"), std::string::npos);
    EXPECT_EQ(entry(store, listPath, "Site1"), "from-file");
    EXPECT_EQ(entry(store, listPath, "Site2"), "two");
    // By now the file holds no password, so a fresh array can have "from-file" only from the
    // store.
    CSiteArray again(store, prompt, listPath);
    again.LoadSites();
    ASSERT_EQ(again.GetSiteCount(), 2);
    EXPECT_EQ(again.GetSite(0)->m_strPassword, "from-file");
}

// Sections and store entries are numbered by position. Taking out a site therefore renumbers those
// behind it, and their passwords have to move to the new entries.
TEST_F(SiteListFile, RemovingTheSecondOfThreeMovesTheThirdUp)
{
    {
        CSiteArray first(store, prompt, listPath);
        first.AddSite(site("one", "p1"));
        first.AddSite(site("two", "p2"));
        first.AddSite(site("three", "p3"));
        ASSERT_TRUE(first.SaveSites());
    }
    // Makes sure the third entry was really there; otherwise finding it absent at the end would
    // prove nothing.
    ASSERT_EQ(entry(store, listPath, "Site3"), "p3");
    CSiteArray array(store, prompt, listPath);
    array.LoadSites();
    // The index counts from 0, so this removes "two". "three" is now at index 1 and will be
    // written as Site2, while its password still lies in the entry Site3.
    array.RemoveSite(1);
    ASSERT_EQ(array.GetSiteCount(), 2);
    EXPECT_EQ(array.GetSite(1)->m_strName, "three");

    ASSERT_TRUE(array.SaveSites());

    EXPECT_EQ(readFile(listPath),
              "[Site1]\r\nName=one\r\nServer=ftp.one\r\nPort=21\r\nPassive=1\r\nUser=user-one\r\nPath=/one\r\n\r\n"
              "[Site2]\r\nName=three\r\nServer=ftp.three\r\nPort=21\r\nPassive=1\r\nUser=user-three\r\nPath=/three\r\n\r\n");
    // After the save p3 has replaced p2 in Site2, and Site3 is gone. Were it left, a third site
    // added later could pick up a password that is not its own.
    EXPECT_EQ(entry(store, listPath, "Site1"), "p1");
    EXPECT_EQ(entry(store, listPath, "Site2"), "p3");
    EXPECT_EQ(entry(store, listPath, "Site3"), "<absent>");
}

// Both lists have a section Site1, so the section's name alone would make them share an entry. The
// key is the pair of list path and section.
TEST_F(SiteListFile, EntriesBelongToTheirListFile)
{
    const std::string otherPath = (dir / "other" / "upormiva.ini").string();
    // The folder must be there first: a save to a path given by the caller fails with ENOENT when
    // its folder is missing, as the FolderMissing case shows.
    fs::create_directories(dir / "other");
    CSiteArray mine(store, prompt, listPath);
    mine.AddSite(site("mine", "p-mine"));
    ASSERT_TRUE(mine.SaveSites());
    CSiteArray other(store, prompt, otherPath);
    other.AddSite(site("other", "p-other"));
    ASSERT_TRUE(other.SaveSites());

    // Both lists are loaded only after both saves, because it is the second save that could have
    // overwritten the first list's password.
    mine.LoadSites();
    other.LoadSites();
    EXPECT_EQ(mine.GetSite(0)->m_strPassword, "p-mine");
    EXPECT_EQ(other.GetSite(0)->m_strPassword, "p-other");
}

// A save makes the list the user's alone, as it may hold passwords; the link stays a link.
TEST_F(SiteListFile, ReplacingMakesTheFilePrivateAndKeepsASymbolicLink)
{
    // The real file sits in a folder of its own, so that a temporary file left beside the target
    // can be told from the link's surroundings.
    fs::create_directories(dir / "real");
    const fs::path target = dir / "real" / "sites.ini";
    writeFile(target, "old");
    // Starts from mode 0640, so that the 0600 expected below can only come from the save.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(target, listPath);
    CSiteArray array(store, prompt, listPath);
    array.AddSite(site("one"));

    ASSERT_TRUE(array.SaveSites());

    // is_symlink looks at the link itself. Renaming a new file onto listPath would have put a
    // regular file in its place and left the target with its old text.
    EXPECT_TRUE(fs::is_symlink(listPath));
    EXPECT_EQ(readFile(target).substr(0, 7), "[Site1]");
    // status follows the link, so this is the mode of the target. The mask keeps the nine
    // permission bits for owner, group and others.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(namesIn(dir / "real"), std::vector<std::string>{"sites.ini"});
}

// ---- failed saves

// Lowers the largest file this process may write, as a full disk would stop it; the write then
// fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    // The limit holds for the whole process, so an object of this class should live only around
    // the save under test. Anything else written to a regular file meanwhile is limited too.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // Ignored before the limit is lowered, since the signal's default action would end the
        // process at the first write that is too long.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Copies the old values so that only the soft limit changes. The hard limit stays where it
        // was, and a process may raise its soft limit up to it again without privileges.
        rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        // Comes after the old limit is back, so that there is no moment with the low limit and the
        // signal's default action together.
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A copy would put back the limit and the handler a second time, possibly while the other
    // object still needs them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    // What std::signal returned, kept so that the destructor restores that handler and not simply
    // the default.
    void (*m_oldHandler)(int) = nullptr;
};

// Each value picks a setup before the save and a check after it, in the two switches of the test
// below. A new value needs a branch in both.
enum class Obstacle { ListIsAFolder, FolderIsAFile, FolderMissing, DiskFull };

struct FailCase
{
    const char* what;
    Obstacle obstacle;
    int error; // the errno the box must name
};

// The first three errors come from the path itself. The last one is EFBIG and not ENOSPC because
// the full disk is staged with a file size limit.
const std::vector<FailCase> failCases = {
    {"a folder where the list must go", Obstacle::ListIsAFolder, EISDIR},
    {"a file where the list's folder must be", Obstacle::FolderIsAFile, ENOTDIR},
    {"the list's folder is missing", Obstacle::FolderMissing, ENOENT},
    {"the disk fills while writing", Obstacle::DiskFull, EFBIG},
};

void PrintTo(const FailCase& c, std::ostream* out)
{
    *out << c.what;
}

class FailedSave : public SiteListFile, public testing::WithParamInterface<FailCase>
{
};

// Sets up the obstacle and old passwords, records the state, lets a save fail twice, and then
// compares folder, store and records with what was there before.
TEST_P(FailedSave, AsksRetryThenCancelLeavesEverythingAsItWas)
{
    const FailCase& c = GetParam();
    // A copy, because two of the obstacles need the list at another path than the fixture's.
    std::string path = listPath;
    switch (c.obstacle) {
    case Obstacle::ListIsAFolder:
        // Writing a file below this name makes upormiva.ini a folder. As it is not empty, it
        // cannot be removed or replaced by a simple rename either.
        writeFile(dir / "upormiva.ini" / "inside", "kept");
        break;
    case Obstacle::FolderIsAFile:
        writeFile(dir / "folder", "kept");
        path = (dir / "folder" / "upormiva.ini").string();
        break;
    case Obstacle::FolderMissing:
        path = (dir / "missing" / "upormiva.ini").string();
        break;
    case Obstacle::DiskFull:
        // These 21 bytes are written before the size limit is set, so the old list is complete
        // when the save starts.
        writeFile(listPath, "[Site1]\r\nServer=old\r\n");
        break;
    }
    std::string error;
    // Comes after the switch because entries are keyed by the final path. The new list has one
    // site, so a save that went through would overwrite Site1 and drop Site2; a store touched too
    // early shows in either entry.
    store.write(path, "Site1", "old", "old password", error);
    store.write(path, "Site2", "old", "second old password", error);
    // auto without a reference copies the map, so later changes in the store do not reach this
    // value.
    const auto storeBefore = store.entries();
    const std::vector<std::string> namesBefore = namesIn(dir.path());

    CSiteArray array(store, prompt, path);
    array.AddSite(site("new", "new password"));
    prompt.answers = {true, false}; // Retry, then Cancel
    // Starts as true so that the check for false can only be met by the save's own result.
    bool saved = true;
    {
        // The optional lets just one case have the limit, and the block ends it before the checks,
        // which may need to write output of their own.
        std::optional<FileSizeLimit> limit;
        // 8 bytes is less than the first line, "[Site1]" with its CRLF, which takes 9. The write
        // is stopped inside that line.
        if (c.obstacle == Obstacle::DiskFull)
            limit.emplace(8);
        saved = array.SaveSites();
    }

    EXPECT_FALSE(saved);
    // The message names the list's own path and not a temporary file, with the system's text for
    // the errno.
    const std::string box = "Unable to open file " + path + " for writing. Error: " + std::strerror(c.error);
    // Two equal boxes show that Retry made a second attempt which met the same error, and that
    // Cancel ended it. The extra parentheses keep the comma in the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(prompt.questions, (std::vector<std::string>{box, box}));
    EXPECT_TRUE(prompt.errors.empty());
    EXPECT_EQ(namesIn(dir.path()), namesBefore) << "no temporary file is left";
    EXPECT_EQ(store.entries(), storeBefore) << "Cancel leaves the secret store untouched";
    switch (c.obstacle) {
    case Obstacle::ListIsAFolder:
        EXPECT_EQ(readFile(dir / "upormiva.ini" / "inside"), "kept");
        break;
    case Obstacle::FolderIsAFile:
        EXPECT_EQ(readFile(dir / "folder"), "kept");
        break;
    case Obstacle::FolderMissing:
        EXPECT_FALSE(fs::exists(dir / "missing"));
        break;
    case Obstacle::DiskFull:
        EXPECT_EQ(readFile(listPath), "[Site1]\r\nServer=old\r\n") << "the old list is kept byte for byte";
        break;
    }
    // A failed save must not empty the array, or the user could not try again later with the same
    // data.
    ASSERT_EQ(array.GetSiteCount(), 1);
    EXPECT_EQ(array.GetSite(0)->m_strPassword, "new password") << "the records in memory stay as they are";
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedSave, testing::ValuesIn(failCases));

// The retry has to open the file anew: the obstacle is still there when the question is asked and
// gone when the answer arrives.
TEST_F(SiteListFile, RetryAfterTheObstacleIsGoneSaves)
{
    // Puts an empty folder at the list's path. It has to stay empty, as fs::remove below does not
    // delete a folder with content.
    fs::create_directories(listPath);
    CSiteArray array(store, prompt, listPath);
    array.AddSite(site("new", "pw"));
    prompt.answers = {true};
    // Runs between the question and the answer, which is the moment a user would clear the way.
    prompt.beforeAnswer = [&](int) { fs::remove(listPath); };

    ASSERT_TRUE(array.SaveSites());

    EXPECT_EQ(prompt.questions.size(), 1U);
    EXPECT_EQ(readFile(listPath).substr(0, 9), "[Site1]\r\n");
    EXPECT_EQ(entry(store, listPath, "Site1"), "pw");
}

// ---- trust written into the list: one key line, every other byte as it was

// Two sites; the second has keys in other letter cases and blanks, and lines of other kinds.
const std::string kTwoSites = "[Site1]\r\nName=A\r\nServer=a.example\r\nPath=/\r\n\r\n"
                              "[site2]\r\nServer=b.example\r\n  Mystery = kept \r\n; a comment\r\n\r\n\r\n";

// Checks withKeyLine on plain text, without files or a store. A key that is there has its line
// replaced; otherwise a new line goes in after the section's last line that is not blank.
TEST(KeyLine, IsSetWhereTheReaderTakesItAndNothingElseChanges)
{
    struct Case
    {
        const char* what;
        std::string before;
        // Matched in any letter case, so "Site2" finds "[site2]".
        const char* section;
        std::string after;
    };
    // The new line takes over the line ends around it: LF stays LF, and an unfinished last line
    // gets a CRLF while the new line ends without one. A replaced line loses its blanks and its
    // old spelling, as " tlspin = sha256//old= " becomes "TlsPin=sha256//new=". If the section is
    // missing, the text comes back unchanged.
    const Case cases[] = {
        {"after the section's last line", kTwoSites, "Site1",
         "[Site1]\r\nName=A\r\nServer=a.example\r\nPath=/\r\nTlsPin=sha256//new=\r\n\r\n"
         "[site2]\r\nServer=b.example\r\n  Mystery = kept \r\n; a comment\r\n\r\n\r\n"},
        {"a section named in another case, after its comment line", kTwoSites, "Site2",
         "[Site1]\r\nName=A\r\nServer=a.example\r\nPath=/\r\n\r\n"
         "[site2]\r\nServer=b.example\r\n  Mystery = kept \r\n; a comment\r\nTlsPin=sha256//new=\r\n\r\n\r\n"},
        {"the line that is there, in any case and with blanks",
         "[Site1]\r\nServer=a\r\n tlspin = sha256//old= \r\nPath=/\r\n\r\n", "Site1",
         "[Site1]\r\nServer=a\r\nTlsPin=sha256//new=\r\nPath=/\r\n\r\n"},
        {"an empty one", "[Site1]\r\nServer=a\r\nTlsPin=\r\n", "Site1", "[Site1]\r\nServer=a\r\nTlsPin=sha256//new=\r\n"},
        {"only the first of two, which the reader takes",
         "[Site1]\r\nServer=a\r\nTlsPin=sha256//first=\r\nTlsPin=sha256//second=\r\n", "Site1",
         "[Site1]\r\nServer=a\r\nTlsPin=sha256//new=\r\nTlsPin=sha256//second=\r\n"},
        {"LF line ends", "[Site1]\nServer=a\nPath=/\n\n[Site2]\nServer=b\n", "Site1",
         "[Site1]\nServer=a\nPath=/\nTlsPin=sha256//new=\n\n[Site2]\nServer=b\n"},
        {"a last line without a line end", "[Site1]\r\nServer=a", "Site1", "[Site1]\r\nServer=a\r\nTlsPin=sha256//new="},
        {"the first appearance of a repeated section",
         "[Site1]\r\nServer=a\r\n\r\n[Site2]\r\nServer=b\r\n[SITE1]\r\nServer=c\r\n", "Site1",
         "[Site1]\r\nServer=a\r\nTlsPin=sha256//new=\r\n\r\n[Site2]\r\nServer=b\r\n[SITE1]\r\nServer=c\r\n"},
        {"no such section", kTwoSites, "Site3", kTwoSites},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string after = withKeyLine(c.before, c.section, "TlsPin", "sha256//new=");
        EXPECT_EQ(after, c.after);
        // For a missing section nothing was set, so the reader would have nothing to find. In all
        // other rows it must give the new value, even where a second TlsPin line follows.
        if (after != c.before) {
            EXPECT_EQ(SiteListReader(after).text(c.section, "TlsPin"), "sha256//new=");
        }
    }
}

// The list differs only by the trusted key's line; passwords, other keys and the file's mode are
// left alone, and the secret store is not touched.
TEST_F(SiteListFile, TrustWritesOnlyTheTrustedKey)
{
    // The first section has CRLF line ends and a password in the file, the second LF line ends, an
    // unknown key and a reference to another entry. A full save would rewrite all of these, so any
    // of them would show that more than one line was touched.
    const std::string before = "[Site1]\r\nName=Album\r\nServer=ftp.album.example\r\nPassword=in-the-file\r\n"
                               "Protocol=sftp\r\nPath=/www\r\n\r\n"
                               "[Site2]\nName=Other\nServer=other.example\nPasswordEntry=Site9\nExtra=kept\n";
    writeFile(listPath, before);
    // Unlike SaveSites, which leaves the list at 0600, this path must keep the mode 0640.
    fs::permissions(listPath, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::string error;
    // The entry that PasswordEntry=Site9 refers to. The snapshot after it shows that it is neither
    // moved nor deleted.
    store.write(listPath, "Site9", "label", "waiting", error);
    const auto storeBefore = store.entries();
    CSiteArray array(store, prompt, listPath);
    array.LoadSites();
    // A reference into the array, not a copy: saveTrust is given the very record that was loaded
    // from this list.
    CSiteInfo& album = *array.GetSite(0);
    album.m_hostKey = "SHA256:trusted";

    ASSERT_TRUE(array.saveTrust(album));
    std::string expected = before;
    // The search finds the end of "Path=/www". Adding 2 steps over that line's CRLF, so the key
    // goes in behind the last line and before the blank one.
    expected.insert(expected.find("\r\n\r\n[Site2]") + 2, "HostKey=SHA256:trusted\r\n");
    EXPECT_EQ(readFile(listPath), expected);
    EXPECT_EQ(store.entries(), storeBefore);
    EXPECT_TRUE(prompt.errors.empty());
    EXPECT_EQ(fs::status(listPath).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"upormiva.ini"});

    // Once the file holds it, nothing is written again; a pin goes in beside it.
    EXPECT_TRUE(array.saveTrust(album));
    // The same bytes after a second call; a line added again would have made the text longer.
    EXPECT_EQ(readFile(listPath), expected);
    CSiteInfo& other = *array.GetSite(1);
    other.m_tlsPin = "sha256//pin=";
    ASSERT_TRUE(array.saveTrust(other));
    // The second section ends its lines with LF, so the added line does too, although the first
    // section uses CRLF.
    EXPECT_EQ(readFile(listPath), expected + "TlsPin=sha256//pin=\n");
    EXPECT_EQ(store.entries(), storeBefore);
}

// A list that changed since it was read, or cannot be read or written, is left as it is, and the
// user is told why.
// A file larger than any site list is no list: it gives no site, and neither Close's save nor a
// trust writes a list over it.
TEST_F(SiteListFile, AFileTooLargeForAListIsNeitherReadNorOverwritten)
{
    // Starts as a valid list, so that reading even the beginning of the file would give a site and
    // fail the count below.
    std::string bytes = "[Site1]\r\nName=Album\r\nServer=ftp.album.example\r\n";
    // Fills up with ';' to one byte over the limit. The limit is 4194304, which gives the 4194305
    // bytes named in the message.
    bytes.resize(SiteListReader::maxFileBytes + 1, ';');
    writeFile(listPath, bytes);
    CSiteArray array(store, prompt, listPath);
    array.LoadSites();
    EXPECT_EQ(array.GetSiteCount(), 0);
    // Gives the array a record, so that the save has something it could write and saveTrust has a
    // site to be called with.
    array.AddSite(site("typed"));

    EXPECT_FALSE(array.SaveSites());
    EXPECT_FALSE(array.saveTrust(*array.GetSite(0)));

    EXPECT_EQ(readFile(listPath), bytes);
    // Must be an ASSERT, since the next checks index both messages.
    ASSERT_EQ(prompt.errors.size(), 2u) << testing::PrintToString(prompt.errors);
    EXPECT_EQ(prompt.errors[0], "The site list " + listPath + " was not saved: the file there holds 4194305 bytes, "
                                "more than a site list can, and is left as it is.");
    EXPECT_EQ(prompt.errors[1], "Unable to read the site list " + listPath + ". Error: " + std::strerror(EFBIG));
    // Both refusals are reported as errors; neither offers a Retry.
    EXPECT_TRUE(prompt.questions.empty());
    EXPECT_TRUE(store.entries().empty()) << "no password of a list that was never read is stored";
}

// saveTrust reads the file again and compares name and server of the section before it writes. The
// rows cover a changed name, a changed server, a missing file and a write that fails halfway.
TEST_F(SiteListFile, TrustLeavesAListItCannotWriteAsItIs)
{
    struct Case
    {
        const char* what;
        // A std::function, because the lambdas capture the fixture to reach listPath and so have
        // no common plain type.
        std::function<void()> change; // after the load
        std::size_t fileSizeLimit;    // 0: none
        std::string told;             // how the error or the Retry question begins
    };
    const std::vector<Case> cases = {
        {"another site in the section", [&] { writeFile(listPath, "[Site1]\r\nName=Other\r\nServer=ftp.album.example\r\n"); },
         0, "The site list " + listPath + " has changed since it was read: section Site1 no longer holds the site \"Album\"."},
        {"another server in the section", [&] { writeFile(listPath, "[Site1]\r\nName=Album\r\nServer=elsewhere.example\r\n"); },
         0, "The site list " + listPath + " has changed since it was read"},
        {"gone", [&] { fs::remove(listPath); }, 0,
         "Unable to read the site list " + listPath + ". Error: " + std::strerror(ENOENT)},
        {"a full disk", [] {}, 8,
         "Unable to open file " + listPath + " for writing. Error: " + std::strerror(EFBIG)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one fixture, so each starts by writing the same list again, whatever the
        // row before it left.
        writeFile(listPath, "[Site1]\r\nName=Album\r\nServer=ftp.album.example\r\n");
        CSiteArray array(store, prompt, listPath);
        array.LoadSites();
        // Cleared so that only messages from saveTrust are counted below.
        prompt.errors.clear();
        prompt.questions.clear();
        c.change();
        // Taken after the change, because the state to keep is the one saveTrust meets. In the
        // "gone" row that means the file must not be created again.
        const bool exists = fs::exists(listPath);
        const std::string left = exists ? readFile(listPath) : std::string();
        CSiteInfo& album = *array.GetSite(0);
        album.m_tlsPin = "sha256//pin=";
        bool saved = true;
        {
            std::optional<FileSizeLimit> limit;
            if (c.fileSizeLimit != 0)
                limit.emplace(c.fileSizeLimit);
            saved = array.saveTrust(album);
        }
        EXPECT_FALSE(saved);
        // Three rows end in an error and the full disk in a Retry question. Joining both lists
        // lets one check demand a single message whichever way it came.
        std::vector<std::string> told = prompt.errors;
        told.insert(told.end(), prompt.questions.begin(), prompt.questions.end());
        ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
        // rfind with position 0 can match only at the start, so this tests for a prefix without
        // searching the rest of the text.
        EXPECT_EQ(told.front().rfind(c.told, 0), 0u) << told.front();
        EXPECT_EQ(fs::exists(listPath), exists);
        if (exists) {
            EXPECT_EQ(readFile(listPath), left);
        }
        EXPECT_EQ(namesIn(dir.path()), exists ? std::vector<std::string>{"upormiva.ini"} : std::vector<std::string>{});
    }
}

// ---- a secret store that refuses

class RefusingStore : public testing::Test
{
protected:
    TempDir dir;
    std::string listPath = (dir / "upormiva.ini").string();
    // Works as an ordinary store until refusing is set, so one test can fill it first and have it
    // refuse afterwards.
    FakeRefusingStore store;
    ScriptedPrompt prompt;

    // Fills the entries Site1 to Site3 with p1 to p3 and writes the list. Call it before refusing
    // is set. A failed ASSERT in here leaves only this function, not the test that called it.
    void saveThree()
    {
        CSiteArray first(store, prompt, listPath);
        first.AddSite(site("one", "p1"));
        first.AddSite(site("two", "p2"));
        first.AddSite(site("three", "p3"));
        ASSERT_TRUE(first.SaveSites());
    }
};

// One section as the program writes it for site(name): kept is a line its section keeps.
std::string section(int n, const std::string& name, const std::string& kept = {}, const std::string& path = {})
{
    // The kept line stands between User and Path, where a save writes it. Without a path the one
    // site() gives is used: section(2, "two") ends in Path=/two, and section(2, "two", {},
    // "/moved") in Path=/moved.
    return "[Site" + std::to_string(n) + "]\r\nName=" + name + "\r\nServer=ftp." + name + "\r\nPort=21\r\nPassive=1\r\nUser=user-"
        + name + "\r\n" + (kept.empty() ? "" : kept + "\r\n") + "Path=" + (path.empty() ? "/" + name : path) + "\r\n\r\n";
}

// The store is tried before the file is written, so the user can still choose Retry while the old
// state is complete. After Cancel the list is saved, and a note names the sites whose passwords
// were left out.
TEST_F(RefusingStore, TypedPasswordsAreAskedAboutBeforeTheListIsWritten)
{
    store.refusing = true;
    CSiteArray array(store, prompt, listPath);
    array.AddSite(site("one", "typed-1"));
    array.AddSite(site("two", "typed-2"));
    // Starts as true, so the check below also fails if the question is never asked.
    bool listWrittenWhenAsked = true;
    prompt.beforeAnswer = [&](int) { listWrittenWhenAsked = fs::exists(listPath); };

    EXPECT_TRUE(array.SaveSites()); // Cancel: saved without them

    // One question names both sites; they are not asked about one by one.
    EXPECT_EQ(prompt.questions,
              std::vector<std::string>{std::string("The passwords of the sites \"one\", \"two\" could not be stored in the "
                                                   "secret store. Error: ") + FakeRefusingStore::refusal +
                                       "\n\nUnlock the keyring and choose Retry, or choose Cancel to save the site list "
                                       "without these passwords."});
    EXPECT_FALSE(listWrittenWhenAsked);
    EXPECT_EQ(prompt.errors,
              std::vector<std::string>{"The site list was saved without the new passwords of the sites \"one\", \"two\"."});
    EXPECT_EQ(store.refusedCalls, 1) << "the store is not asked again in the same save";
    EXPECT_TRUE(store.entries().empty());
    // Their sections name no entry, so a stale entry of the same name is never taken for theirs.
    EXPECT_EQ(readFile(listPath), section(1, "one", "PasswordEntry=") + section(2, "two", "PasswordEntry="));
}

// The refusal ends while the question is open. Retry must therefore go back to the store, and the
// save then leaves the same result as if nothing had been refused.
TEST_F(RefusingStore, RetryAfterUnlockingStoresTheTypedPassword)
{
    store.refusing = true;
    CSiteArray array(store, prompt, listPath);
    array.AddSite(site("one", "typed-1"));
    prompt.answers = {true};
    prompt.beforeAnswer = [&](int) { store.refusing = false; };

    ASSERT_TRUE(array.SaveSites());

    EXPECT_EQ(prompt.questions.size(), 1U);
    EXPECT_TRUE(prompt.errors.empty());
    EXPECT_EQ(entry(store, listPath, "Site1"), "typed-1");
    // The section has no PasswordEntry line, because the password now lies in the section's own
    // entry.
    EXPECT_EQ(readFile(listPath), section(1, "one"));
}

// An empty password alone does not tell whether the site has none or the store would not give it.
// unreadPassword makes the difference by returning the store's error for the second case.
TEST_F(RefusingStore, LoadAsksOnceAndGivesEmptyPasswords)
{
    saveThree();
    store.refusing = true;
    CSiteArray array(store, prompt, listPath);
    array.LoadSites();

    ASSERT_EQ(array.GetSiteCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(array.GetSite(i)->m_strPassword, "");
        EXPECT_EQ(array.unreadPassword(*array.GetSite(i)), std::string(FakeRefusingStore::refusal));
    }
    // Three sites but one refused call: after the first refusal the load does not ask again, yet
    // it marks all three as unread.
    EXPECT_EQ(store.refusedCalls, 1);
    EXPECT_TRUE(prompt.questions.empty() && prompt.errors.empty()) << "loading shows no message";

    // A password typed in takes the unread one's place; emptied again, it is unread again.
    array.GetSite(1)->m_strPassword = "typed";
    EXPECT_EQ(array.unreadPassword(*array.GetSite(1)), std::nullopt);
    array.GetSite(1)->m_strPassword.clear();
    EXPECT_EQ(array.unreadPassword(*array.GetSite(1)), std::string(FakeRefusingStore::refusal));
}

// Unread passwords are empty in memory, so a save that took them at face value would wipe the
// stored ones. The test saves once while the store refuses and once when it answers again.
TEST_F(RefusingStore, PasswordsNotReadAtLoadAreNotOverwritten)
{
    saveThree();
    const auto before = store.entries();
    const std::string file = readFile(listPath);
    store.refusing = true;
    CSiteArray array(store, prompt, listPath);
    array.LoadSites();

    // Still refusing at save: nothing in the store changes, and nothing was lost to tell about.
    ASSERT_TRUE(array.SaveSites());
    EXPECT_EQ(store.entries(), before);
    EXPECT_EQ(readFile(listPath), file);
    EXPECT_TRUE(prompt.questions.empty() && prompt.errors.empty());

    // Reachable again: the passwords that were never read reach their new entries.
    store.refusing = false;
    // "two" moves to index 0 and "three" to index 1, so the next line types a password for
    // "three".
    array.RemoveSite(0);
    array.GetSite(1)->m_strPassword = "typed anew";
    ASSERT_TRUE(array.SaveSites());
    // The save has to read p2 from Site2 before "typed anew" is written there; in the other order
    // p2 would be lost. The third entry goes, as two sites are left.
    EXPECT_EQ(entry(store, listPath, "Site1"), "p2");
    EXPECT_EQ(entry(store, listPath, "Site2"), "typed anew");
    EXPECT_EQ(entry(store, listPath, "Site3"), "<absent>");
    // The password read during the save also reaches the record, which held an empty one until
    // then.
    EXPECT_EQ(array.GetSite(0)->m_strPassword, "p2");
    EXPECT_TRUE(prompt.errors.empty());
    EXPECT_EQ(readFile(listPath), section(1, "two") + section(2, "three"));
}

// Load, edit and close while the store refuses every call, then start again with the store back:
// every password that was in the file or the store is still its site's.
struct KeepCase
{
    const char* what;
    std::string file;                                         // the list before the start
    std::vector<std::pair<std::string, std::string>> stored; // entries before the start
    // False makes the store refuse during the load too, so passwords stay unread; true lets the
    // load read them, and just the save meets the refusal.
    bool readableAtLoad;
    std::function<void(CSiteArray&, FakeRefusingStore&, ScriptedPrompt&)> edit; // between load and close
    std::size_t questions; // Retry/Cancel boxes about typed passwords (each answered Cancel unless edit scripts it)
    std::size_t notes;     // "saved without" notes
    std::string written;   // the list after the close
    std::vector<std::pair<std::string, std::string>> passwords; // each site's password once the store is back
};

void PrintTo(const KeepCase& c, std::ostream* out)
{
    *out << c.what;
}

// The list as a save writes it when each password lies in its own section's entry: no Password
// line and no PasswordEntry line.
const std::string kThree = section(1, "one") + section(2, "two") + section(3, "three");
const std::vector<std::pair<std::string, std::string>> kThreeStored = {{"Site1", "p1"}, {"Site2", "p2"}, {"Site3", "p3"}};
const auto kNoEdit = [](CSiteArray&, FakeRefusingStore&, ScriptedPrompt&) {};

// When the store refuses, a save leaves each old password where it is and records where that is. A
// Password line is copied as it stands, odd case and blanks included, though it is read as "p
// two". A site that moved up names its old entry: "two" becomes section 1 with
// PasswordEntry=Site2. A typed password that could not be stored is dropped, and the old one stays
// valid.
const std::vector<KeepCase> keepCases = {
    {"Password lines, nothing edited",
     section(1, "one", "Password=p1") + section(2, "two", " PassWord = p two \t"), {}, false, kNoEdit, 0, 0,
     section(1, "one", "Password=p1") + section(2, "two", " PassWord = p two \t"), {{"one", "p1"}, {"two", "p two"}}},
    {"passwords in the store, nothing edited", kThree, kThreeStored, false, kNoEdit, 0, 0, kThree,
     {{"one", "p1"}, {"two", "p2"}, {"three", "p3"}}},
    {"passwords in the store, a path changed", kThree, kThreeStored, false,
     [](CSiteArray& a, FakeRefusingStore&, ScriptedPrompt&) { a.GetSite(1)->m_strPath = "/moved"; }, 0, 0,
     section(1, "one") + section(2, "two", {}, "/moved") + section(3, "three"),
     {{"one", "p1"}, {"two", "p2"}, {"three", "p3"}}},
    {"unread passwords, the first site removed", kThree, kThreeStored, false,
     [](CSiteArray& a, FakeRefusingStore&, ScriptedPrompt&) { a.RemoveSite(0); }, 0, 0,
     section(1, "two", "PasswordEntry=Site2") + section(2, "three", "PasswordEntry=Site3"),
     {{"two", "p2"}, {"three", "p3"}}},
    {"passwords read at load, the first site removed", kThree, kThreeStored, true,
     [](CSiteArray& a, FakeRefusingStore&, ScriptedPrompt&) { a.RemoveSite(0); }, 0, 0,
     section(1, "two", "PasswordEntry=Site2") + section(2, "three", "PasswordEntry=Site3"),
     {{"two", "p2"}, {"three", "p3"}}},
    {"a Password line below a removed site", section(1, "one") + section(2, "two", "Password=p2"), {{"Site1", "p1"}},
     false, [](CSiteArray& a, FakeRefusingStore&, ScriptedPrompt&) { a.RemoveSite(0); }, 0, 0,
     section(1, "two", "Password=p2"), {{"two", "p2"}}},
    {"a new password for a site of the store, Cancel", kThree, kThreeStored, false,
     [](CSiteArray& a, FakeRefusingStore&, ScriptedPrompt&) { a.GetSite(0)->m_strPassword = "typed-1"; }, 1, 1, kThree,
     {{"one", "p1"}, {"two", "p2"}, {"three", "p3"}}},
    {"a new password for a site of a Password line, Cancel", section(1, "one", "Password=p1"), {}, true,
     [](CSiteArray& a, FakeRefusingStore&, ScriptedPrompt&) { a.GetSite(0)->m_strPassword = "typed-1"; }, 1, 1,
     section(1, "one", "Password=p1"), {{"one", "p1"}}},
    {"a site added after a removal, Cancel", kThree, kThreeStored, false,
     [](CSiteArray& a, FakeRefusingStore&, ScriptedPrompt&) {
         // "four" becomes section 3, and the entry Site3 still holds p3 of "three". The empty
         // PasswordEntry in its expected section keeps it from taking that password.
         a.RemoveSite(0);
         a.AddSite(site("four", "typed-4"));
     },
     1, 1,
     section(1, "two", "PasswordEntry=Site2") + section(2, "three", "PasswordEntry=Site3")
         + section(3, "four", "PasswordEntry="),
     {{"two", "p2"}, {"three", "p3"}, {"four", ""}}},
    {"a new password, Retry once the keyring is unlocked", kThree, kThreeStored, false,
     [](CSiteArray& a, FakeRefusingStore& s, ScriptedPrompt& p) {
         // After the removal, index 0 is "two", so the typed password replaces p2 and not p1.
         a.RemoveSite(0);
         a.GetSite(0)->m_strPassword = "typed-2";
         p.answers = {true};
         // The store belongs to the fixture and outlives this hook, so capturing it by reference
         // is enough.
         p.beforeAnswer = [&s](int) { s.refusing = false; };
     },
     1, 0, section(1, "two") + section(2, "three"), {{"two", "typed-2"}, {"three", "p3"}}},
};

class KeptPasswords : public RefusingStore, public testing::WithParamInterface<KeepCase>
{
protected:
    // Loads the list the way a new start of the program would, and gives name and password of each
    // site. It has its own prompt, so the messages counted for the save under test do not change.
    std::vector<std::pair<std::string, std::string>> passwordsAfterLoad()
    {
        ScriptedPrompt quiet;
        CSiteArray array(store, quiet, listPath);
        array.LoadSites();
        std::vector<std::pair<std::string, std::string>> passwords;
        for (int i = 0; i < array.GetSiteCount(); ++i)
            passwords.emplace_back(array.GetSite(i)->m_strName, array.GetSite(i)->m_strPassword);
        return passwords;
    }
};

// Goes through two starts of the program. The first loads, edits and saves against a refusing
// store; the second has the store back, and must find each site's password both before and after
// its own save.
TEST_P(KeptPasswords, NoneIsLostAndNoneReachesTheFile)
{
    const KeepCase& c = GetParam();
    writeFile(listPath, c.file);
    std::string error;
    // Must come before refusing is set, or the entries would not be stored.
    for (const auto& [name, password] : c.stored)
        store.write(listPath, name, "before", password, error);
    store.refusing = !c.readableAtLoad;
    CSiteArray array(store, prompt, listPath);
    array.LoadSites();
    // Set for every row, also where the load could read. It comes before the edit, because one
    // row's edit prepares the hook that ends the refusal.
    store.refusing = true;
    c.edit(array, store, prompt);

    ASSERT_TRUE(array.SaveSites());

    EXPECT_EQ(prompt.questions.size(), c.questions);
    EXPECT_EQ(prompt.errors.size(), c.notes);
    EXPECT_EQ(readFile(listPath), c.written);
    // Works because every password typed in the table starts with "typed"; a new row has to keep
    // to that.
    EXPECT_EQ(readFile(listPath).find("typed"), std::string::npos) << "no new password is written to the file";

    // The store is back: as the close left it, and again after a save that moves everything in.
    store.refusing = false;
    // Checked before the next save, to see that the file written during the refusal is enough by
    // itself to find every password.
    EXPECT_EQ(passwordsAfterLoad(), c.passwords);
    {
        // With the store reachable, this save moves Password lines and referred entries into the
        // sections' own entries, and must do so without a word to the user.
        ScriptedPrompt quiet;
        CSiteArray array(store, quiet, listPath);
        array.LoadSites();
        ASSERT_TRUE(array.SaveSites());
        EXPECT_TRUE(quiet.questions.empty() && quiet.errors.empty());
    }
    EXPECT_EQ(passwordsAfterLoad(), c.passwords);
    EXPECT_EQ(readFile(listPath).find("Password"), std::string::npos) << "the file holds no password any more";
    // At most, not exactly: "four" ends with an empty password and may have no entry.
    EXPECT_LE(store.entries().size(), c.passwords.size()) << "entries of removed sites are gone";
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptPasswords, testing::ValuesIn(keepCases));

// The label is made of the site's name, user and server, so that entries can be told apart in a
// keyring program, where "Site1" would say little.
TEST_F(SiteListFile, EntriesAreLabelledWithTheirSites)
{
    CSiteArray array(store, prompt, listPath);
    array.AddSite(new CSiteInfo("Family album", "ftp.example.org", 21, 1, "anna", "pw", "/"));
    array.AddSite(site("two", "p2"));
    ASSERT_TRUE(array.SaveSites());
    EXPECT_EQ(store.labels(), (std::map<MemorySecretStore::Key, std::string>{
                                  {{listPath, "Site1"}, "upormiva: Family album (anna@ftp.example.org)"},
                                  {{listPath, "Site2"}, "upormiva: two (user-two@ftp.two)"}}));
}

// A save refers to another entry just when sites moved up, and then the entry has a higher number
// than the section. The reader accepts nothing else.
TEST(SiteListEntries, APasswordEntryKeyNamesOnlyALaterSectionsEntry)
{
    TempDir dir;
    const std::string listPath = (dir / "upormiva.ini").string();
    MemorySecretStore store;
    std::string error;
    // Gives sections 1 to 4 an entry of their own. Section 5 has none, and its PasswordEntry is
    // empty.
    for (int n = 1; n <= 4; ++n)
        store.write(listPath, "Site" + std::to_string(n), "", "p" + std::to_string(n), error);
    // Only an entry of a later section counts; anything else is the section's own entry.
    writeFile(listPath, section(1, "a", "PasswordEntry=Site3") + section(2, "b", "PasswordEntry=Site1")
                            + section(3, "c", "PasswordEntry=site4") + section(4, "d", "PasswordEntry=Site04")
                            + section(5, "e", "PasswordEntry="));
    ScriptedPrompt prompt;
    CSiteArray array(store, prompt, listPath);
    array.LoadSites();
    std::vector<std::string> passwords;
    for (int i = 0; i < array.GetSiteCount(); ++i)
        passwords.push_back(array.GetSite(i)->m_strPassword);
    // Section 1 gets p3 from Site3. Section 2 names an earlier entry, section 3 writes "site4" in
    // lower case and section 4 has a leading zero, so these fall back to their own p2, p3 and p4.
    // The empty key of section 5 gives no password.
    EXPECT_EQ(passwords, (std::vector<std::string>{"p3", "p2", "p3", "p4", ""}));
}

// ---- the array itself

// A record that notes when it is deleted.
class NotingSite : public CSiteInfo
{
public:
    // The vector is held by reference, so it must outlive the array that deletes the record.
    NotingSite(std::string name, std::vector<std::string>& deleted) : m_deleted(deleted) { m_strName = std::move(name); }
    // Reached through a CSiteInfo pointer, which works because the base destructor is virtual. The
    // name can still be read here, as the base part is destroyed after this body.
    ~NotingSite() override { m_deleted.push_back(m_strName); }

private:
    std::vector<std::string>& m_deleted;
};

// Shows that the array owns its records: RemoveSite deletes one at once, and the destructor
// deletes the rest in list order.
TEST(CSiteArrayRecords, AreDeletedFrontToBack)
{
    MemorySecretStore store;
    ScriptedPrompt prompt;
    std::vector<std::string> deleted;
    {
        // Nothing is loaded or saved here, so the path is not used.
        CSiteArray array(store, prompt, "unused.ini");
        for (const char* name : {"a", "b", "c", "d"})
            array.AddSite(new NotingSite(name, deleted));
        array.RemoveSite(1);
        EXPECT_EQ(deleted, std::vector<std::string>{"b"});
        EXPECT_EQ(array.GetSite(1)->m_strName, "c");
    }
    // "b" was deleted by the removal; "a", "c" and "d" follow when the block ends. A second "b"
    // would mean a double delete.
    EXPECT_EQ(deleted, (std::vector<std::string>{"b", "a", "c", "d"}));
}

// ---- where the list lives (a list beside the executable: tests/app, with a copy of the program)


struct ConfigCase
{
    const char* what;
    // nullopt removes the variable, while an empty string sets it to nothing. Both must lead to
    // ~/.config.
    std::optional<std::string> xdgConfigHome;
    std::string expected;
};

// Only an absolute XDG_CONFIG_HOME counts, as the XDG base directory rules demand. The paths need
// not exist, since the test asks for the path and saves nothing.
const std::vector<ConfigCase> configCases = {
    {"XDG_CONFIG_HOME names the folder", "/srv/settings", "/srv/settings/upormiva/upormiva.ini"},
    {"XDG_CONFIG_HOME unset: ~/.config", std::nullopt, "/home/tester/.config/upormiva/upormiva.ini"},
    {"XDG_CONFIG_HOME empty: ~/.config", "", "/home/tester/.config/upormiva/upormiva.ini"},
    {"XDG_CONFIG_HOME relative, so ignored: ~/.config", "settings", "/home/tester/.config/upormiva/upormiva.ini"},
};

void PrintTo(const ConfigCase& c, std::ostream* out)
{
    *out << c.what;
}

class ListInTheConfigFolder : public testing::TestWithParam<ConfigCase>
{
};

// None lies beside the test's executable, so the list is the configuration folder's.
TEST_P(ListInTheConfigFolder, UnlessAFileIsGiven)
{
    const ConfigCase& c = GetParam();
    // Set before any array is made, so that the result does not depend on the account that runs
    // the tests.
    ScopedEnvironment home("HOME", "/home/tester");
    ScopedEnvironment config("XDG_CONFIG_HOME", c.xdgConfigHome);
    MemorySecretStore store;
    ScriptedPrompt prompt;
    // Guards the precondition. On Linux this link leads to the running program, and a list beside
    // it would be found first and make the next check fail for an unrelated reason.
    ASSERT_FALSE(fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "upormiva.ini"));
    EXPECT_EQ(CSiteArray(store, prompt).GetSiteListPath(), c.expected);
    EXPECT_EQ(CSiteArray(store, prompt, "/some/where/sites.ini").GetSiteListPath(), "/some/where/sites.ini");
    // A relative path is made absolute against the current folder. Store entries are keyed by the
    // path, so a relative one would lose its passwords after a change of folder.
    EXPECT_EQ(CSiteArray(store, prompt, "sites.ini").GetSiteListPath(), (fs::current_path() / "sites.ini").string());
}

INSTANTIATE_TEST_SUITE_P(Cases, ListInTheConfigFolder, testing::ValuesIn(configCases));

struct FolderCase
{
    const char* what;
    // Parents have to come before their children, because the test creates one level at a time and
    // in this order.
    std::vector<std::pair<std::string, fs::perms>> existing; // folders under the test's folder
    std::vector<std::pair<std::string, fs::perms>> expected;
};

// Mode 0700 for folders the save makes itself, and below it 0755 for folders that were there
// before.
constexpr fs::perms kPrivate = fs::perms::owner_all;
constexpr fs::perms kShared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;

// The first row has not even "home", so the save has to make three levels, all private. In the
// second only the last level is new, and the two others must not be tightened.
const std::vector<FolderCase> folderCases = {
    {"nothing there yet: every missing folder is private",
     {},
     {{"home", kPrivate}, {"home/config", kPrivate}, {"home/config/upormiva", kPrivate}}},
    {"an existing configuration folder keeps its mode",
     {{"home", kShared}, {"home/config", kShared}},
     {{"home", kShared}, {"home/config", kShared}, {"home/config/upormiva", kPrivate}}},
};

void PrintTo(const FolderCase& c, std::ostream* out)
{
    *out << c.what;
}

class FirstSave : public SiteListFile, public testing::WithParamInterface<FolderCase>
{
};

// The array gets no path here, so it uses the configuration folder and may create it. For a path
// given by the caller, a missing folder is an error instead.
TEST_P(FirstSave, MakesTheConfigFolderPrivateToTheUser)
{
    const FolderCase& c = GetParam();
    for (const auto& [folder, perms] : c.existing) {
        fs::create_directory(dir / folder);
        // Set explicitly, because the mode that create_directory gives depends on the process's
        // umask.
        fs::permissions(dir / folder, perms);
    }
    ScopedEnvironment config("XDG_CONFIG_HOME", (dir / "home" / "config").string());
    CSiteArray array(store, prompt);
    array.AddSite(site("a", "pw"));

    ASSERT_TRUE(array.SaveSites());
    EXPECT_TRUE(prompt.questions.empty());
    const fs::path list = dir / "home" / "config" / "upormiva" / "upormiva.ini";
    EXPECT_EQ(array.GetSiteListPath(), list.string());
    EXPECT_EQ(readFile(list), "[Site1]\r\nName=a\r\nServer=ftp.a\r\nPort=21\r\nPassive=1\r\nUser=user-a\r\nPath=/a\r\n\r\n");
    EXPECT_EQ(entry(store, list.string(), "Site1"), "pw") << "the entries are keyed by the list's absolute path";
    for (const auto& [folder, perms] : c.expected)
        EXPECT_EQ(fs::status(dir / folder).permissions(), perms) << folder;
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstSave, testing::ValuesIn(folderCases));

// "home" is a file, so no folder can be made below it and the error is ENOTDIR. The user gets the
// same question as for a list that cannot be opened, naming the list and not the folder that
// failed.
TEST_F(SiteListFile, ConfigFolderThatCannotBeMadeAsksRetry)
{
    writeFile(dir / "home", "a file where the folder must go");
    ScopedEnvironment config("XDG_CONFIG_HOME", (dir / "home" / "config").string());
    CSiteArray array(store, prompt);
    array.AddSite(site("a"));
    prompt.answers = {true, false}; // Retry, then Cancel

    EXPECT_FALSE(array.SaveSites());
    const std::string box = "Unable to open file " + (dir / "home" / "config" / "upormiva" / "upormiva.ini").string() +
                            " for writing. Error: " + std::strerror(ENOTDIR);
    EXPECT_EQ(prompt.questions, (std::vector<std::string>{box, box}));
    // The file in the way must survive both attempts; the save may not clear a path by deleting
    // it.
    EXPECT_EQ(readFile(dir / "home"), "a file where the folder must go");
}

} // namespace
