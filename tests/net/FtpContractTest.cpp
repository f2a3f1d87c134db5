/*
 * Runs one set of expectations against many real servers. Each test is instantiated once per entry
 * of the peer list; the fixture starts that peer, fills a small "site" folder and skips the test
 * if the server cannot run. The tests act through a link and then look at the server's folder on
 * the local disk, so a success reported by the link is checked against what really landed. Where
 * servers rightly differ, in codes, texts or stored line ends, the expected value comes from the
 * peer. Many tests end by asking for the remote folder, to show that an operation did not move it.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "net/FtpLink.h"
#include "net/TransferError.h"
#include "net/TransferSession.h"
#include "tests/net/FtpPeer.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/net/PyftpdlibPeer.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"

namespace fs = std::filesystem;

// What every server the program meets must show through FtpLink, run against each peer: plain
// FTP, FTP over TLS (explicit and implicit) and SFTP, on the servers of shared hosts (Pure-FTPd
// for cPanel, ProFTPD for Plesk) too.
namespace {

// A server setup to test against. An empty result from make means that this setup cannot run here,
// and skipReason then says why.
struct PeerKind
{
    std::string name;
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PeerKind; without it a parameter is printed as raw bytes.
void PrintTo(const PeerKind& kind, std::ostream* out)
{
    *out << kind.name;
}

// A home of "/" gives "/site", not "//site", which matters because the results are compared with
// the server's own answer as text. The folder must not be empty, since back() needs a character.
std::string join(const std::string& folder, const std::string& name)
{
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

class FtpContractTest : public ::testing::TestWithParam<PeerKind>
{
protected:
    // A skip in here also keeps the test body from running, so the tests use m_peer without
    // checking it.
    void SetUp() override
    {
        std::string skipReason;
        m_peer = GetParam().make(skipReason);
        if (!m_peer)
            GTEST_SKIP() << skipReason;
        m_peer->makeDir("site/sub");
        m_peer->put("site/version.txt", "2.1.57\r\nsecond line\r\n");
    }

    std::unique_ptr<FtpLink> connect() { return m_session.connect(m_peer->connectSettings()); }

    std::unique_ptr<FtpLink> connectToSite()
    {
        auto link = connect();
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // with a result cannot do.
        EXPECT_TRUE(link->SetRemoteDir("site"));
        return link;
    }

    std::string remoteDir(FtpLink& link)
    {
        std::string dir;
        EXPECT_TRUE(link.GetRemoteDir(dir));
        return dir;
    }

    // The folder as the server names it. The same folder on the local disk is m_peer->home() /
    // "site"; the two paths need not be equal.
    std::string site() const { return join(m_peer->remoteHome(), "site"); }

    // Declared first and so destroyed last: the server outlives the session that talks to it.
    std::unique_ptr<FtpPeer> m_peer;
    TransferSession m_session;
    TempDir m_local;
};

TEST_P(FtpContractTest, RefusedLoginRaisesAtConnectWithTheServersText)
{
    struct Case {
        std::string user;
        std::string password;
    };
    // A wrong password and an unknown user must give the same code and text.
    for (const Case& c : {Case{m_peer->user(), "wrong-password"}, Case{"nobody-here", m_peer->password()}}) {
        SCOPED_TRACE(c.user);
        ConnectSettings settings = m_peer->connectSettings();
        settings.user = c.user;
        settings.password = c.password;
        try {
            // The link is dropped at once; the next line is reached only if connect raised
            // nothing.
            m_session.connect(settings);
            ADD_FAILURE() << "no failure raised";
        } catch (const TransferError& e) {
            EXPECT_EQ(e.code(), m_peer->loginRefusalCode());
            EXPECT_EQ(e.text(), m_peer->loginRefusal());
            // The password tried must not turn up in a text that may be shown or logged.
            EXPECT_EQ(e.text().find(c.password), std::string::npos);
        }
    }
}

// Where a site's password is not ours, libcurl reads it from a netrc file: the entry of that
// machine and that login; the password of the settings is not used. (A file without an entry
// for the login is never handed over: libcurl 7.88 would then send another login's password.)
TEST_P(FtpContractTest, NetrcFileGivesThePasswordOfThatLogin)
{
    const std::string user = m_peer->user();
    const std::string password = m_peer->password();
    struct Case
    {
        const char* label;
        std::string netrc;
        bool logsIn;
    };
    const std::vector<Case> cases = {
        {"another login's entry first", "machine 127.0.0.1 login someone-else password nope\n"
                                        "machine 127.0.0.1 login " + user + " password " + password + "\n", true},
        {"one entry over several lines", "# for the album\nmachine 127.0.0.1\n  login " + user + "\n  password " +
                                             password + "\n", true},
        {"a quoted password", "machine 127.0.0.1 login " + user + " password \"" + password + "\"\n", true},
        {"the default entry", "machine other.example login " + user + " password nope\ndefault login " + user +
                                  " password " + password + "\n", true},
        {"a wrong password", "machine 127.0.0.1 login " + user + " password wrong-password\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string netrc = (m_local / "netrc").string();
        writeFile(netrc, c.netrc);
        try {
            ConnectSettings settings = m_peer->connectSettings();
            // Wrong on purpose: a login that succeeds can only have taken its password from the
            // file.
            settings.password = "not-this-one";
            settings.netrcFile = netrc;
            auto link = m_session.connect(settings);
            // Reached only after a login, so it fails for the case whose password is wrong; the
            // catch below covers the opposite mistake.
            EXPECT_TRUE(c.logsIn) << "logged in";
            ASSERT_TRUE(link->SetRemoteDir("site"));
            std::string line;
            EXPECT_TRUE(link->OpenRemoteFile("version.txt", FtpLink::Access::Read)->ReadLine(line));
            EXPECT_EQ(line, "2.1.57");
        } catch (const TransferError& e) {
            EXPECT_FALSE(c.logsIn) << e.text();
            EXPECT_EQ(e.code(), m_peer->loginRefusalCode());
        }
    }
}

TEST_P(FtpContractTest, SetRemoteDirMovesOnlyWhenTheServerAgrees)
{
    auto link = connect();
    EXPECT_EQ(remoteDir(*link), m_peer->remoteHome());
    m_peer->put("site/keep.txt", "x");
    struct Step {
        std::string path;
        bool ok;
        std::string after;
    };
    // The steps build on each other: each starts in the folder the one before it left, so their
    // order matters. From "sub", for example, "../version.txt" is the file in "site".
    const std::vector<Step> steps = {
        {"site", true, site()},
        {"sub", true, join(site(), "sub")},
        {"..", true, site()},
        {join(site(), "sub"), true, join(site(), "sub")},
        {"missing", false, join(site(), "sub")},
        {join(site(), "missing"), false, join(site(), "sub")},
        {"../version.txt", false, join(site(), "sub")}, // a file is no folder
        {"", false, join(site(), "sub")},
        {"..\r\nDELE " + join(site(), "keep.txt"), false, join(site(), "sub")},
        {m_peer->remoteHome(), true, m_peer->remoteHome()},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.path);
        EXPECT_EQ(link->SetRemoteDir(step.path), step.ok);
        // Asked after refused steps too: a refusal must leave the link reporting the folder it was
        // in.
        EXPECT_EQ(remoteDir(*link), step.after);
    }
    // The step with a line break in its path must be refused as a whole. Sent as it stands over
    // FTP, its second line would be a command of its own and this file would be gone.
    EXPECT_TRUE(std::filesystem::exists(m_peer->home() / "site" / "keep.txt"));
}

TEST_P(FtpContractTest, MakeRemoteDirCreatesOneLevel)
{
    auto link = connectToSite();
    EXPECT_TRUE(link->MakeRemoteDir("images"));
    EXPECT_TRUE(std::filesystem::is_directory(m_peer->home() / "site" / "images"));
    EXPECT_FALSE(link->MakeRemoteDir("images")); // already there
    // A refusal also has to leave a code behind, though its value is left open here.
    EXPECT_NE(link->GetLastErrorCode(), 0);
    EXPECT_TRUE(link->MakeRemoteDir(join(site(), "images/thumbs")));
    EXPECT_TRUE(std::filesystem::is_directory(m_peer->home() / "site" / "images" / "thumbs"));
    EXPECT_FALSE(link->MakeRemoteDir("no/such/parent"));
    // Missing parents are not created on the way, not even the first of them.
    EXPECT_FALSE(std::filesystem::exists(m_peer->home() / "site" / "no"));
    EXPECT_EQ(remoteDir(*link), site());
}

TEST_P(FtpContractTest, UploadFileLandsAsSent)
{
    const std::string binary = randomBytes(1'000'000, 11);
    struct Case {
        std::string name;
        std::string source;
        bool binary;
        // Text mode adds a CR only to an LF that lacks one and leaves a lone CR as it is:
        // "a\r\nb\nc\rd" is sent as "a\r\nb\r\nc\rd". Binary mode sends the source unchanged.
        std::string wire; // the bytes the server is sent
    };
    const std::vector<Case> cases = {
        {"ascii-lf.php", "<?php\necho 1;\n", false, "<?php\r\necho 1;\r\n"},
        {"ascii-crlf.php", "<?php\r\necho 1;\r\n", false, "<?php\r\necho 1;\r\n"},
        {"ascii-mixed.css", "a\r\nb\nc\rd", false, "a\r\nb\r\nc\rd"},
        {"ascii-empty.js", "", false, ""},
        {"binary-crlf.gif", "GIF\r\n\n\r", true, "GIF\r\n\n\r"},
        {"binary-large.jpg", binary, true, binary},
    };
    auto link = connectToSite();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(m_local / c.name, c.source);
        ASSERT_TRUE(link->UploadFile((m_local / c.name).string(), c.name, c.binary)) << link->GetLastErrorCode();
        const std::string landed = readFile(m_peer->home() / "site" / c.name);
        // What a server keeps of a text transfer is its own affair, so the peer translates the
        // sent bytes into the stored ones. Binary files must match byte for byte on each peer.
        EXPECT_EQ(landed, c.binary ? c.wire : m_peer->storedText(c.wire));
    }
    // An absolute remote path works from any folder.
    ASSERT_TRUE(link->SetRemoteDir("sub"));
    EXPECT_TRUE(link->UploadFile((m_local / "ascii-lf.php").string(), join(site(), "abs.php"), false));
    EXPECT_TRUE(std::filesystem::exists(m_peer->home() / "site" / "abs.php"));
    EXPECT_EQ(remoteDir(*link), join(site(), "sub"));
}

TEST_P(FtpContractTest, UploadFileFailuresLeaveACode)
{
    auto link = connectToSite();
    writeFile(m_local / "a.php", "x\n");
    EXPECT_FALSE(link->UploadFile((m_local / "a.php").string(), "missing/a.php", false));
    // Servers refuse with different codes, so the peer judges whether this is one of its refusals.
    EXPECT_TRUE(m_peer->isRefusalCode(link->GetLastErrorCode())) << link->GetLastErrorCode();
    EXPECT_FALSE(link->UploadFile((m_local / "absent.php").string(), "absent.php", false));
    // A failure on the local side leaves the errno value instead of a server's code, and must not
    // leave an empty file on the server.
    EXPECT_EQ(link->GetLastErrorCode(), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(m_peer->home() / "site" / "absent.php"));
    // The link still works after both.
    EXPECT_TRUE(link->UploadFile((m_local / "a.php").string(), "a.php", true));
}

TEST_P(FtpContractTest, RemoteFileExistsLeavesTheFolderAlone)
{
    m_peer->put("site/sub/t_index.php", "<?php\n");
    auto link = connectToSite();
    struct Case {
        std::string name;
        bool exists;
    };
    // The order helps: the plain "t_index.php" exists only in "sub", so a link that had stayed
    // there after the earlier lookups would wrongly find it.
    const std::vector<Case> cases = {
        {"version.txt", true},
        {"sub/t_index.php", true},
        {join(site(), "sub/t_index.php"), true},
        {"t_index.php", false},
        {"missing/none.css", false},
        {join(site(), "custom.css"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(link->RemoteFileExists(c.name), c.exists);
        EXPECT_EQ(remoteDir(*link), site());
    }
}

TEST_P(FtpContractTest, OpenRemoteFileReadsLinesAndRefusesAMissingFile)
{
    struct Case {
        std::string body;
        std::vector<std::string> lines;
    };
    // The last line counts with or without a line end, a final line end adds no empty line, and an
    // empty file has no lines at all.
    const std::vector<Case> cases = {
        {"2.1.57\r\nsecond\r\n", {"2.1.57", "second"}},
        {"2.1.57", {"2.1.57"}},
        {"a\nb", {"a", "b"}},
        {"", {}},
    };
    auto link = connectToSite();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        m_peer->put("site/version.txt", c.body);
        auto file = link->OpenRemoteFile("version.txt", FtpLink::Access::Read);
        std::vector<std::string> lines;
        std::string line;
        // The guard ends the loop after ten lines should ReadLine never report the end; no case
        // has more than two.
        for (int guard = 0; guard < 10 && file->ReadLine(line); ++guard)
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        // The call that reports the end also clears the string, so no earlier line is left in it.
        EXPECT_EQ(line, "");
        file->Close();
    }
    try {
        // The failure has to come from opening, not from the first read.
        link->OpenRemoteFile("missing.txt", FtpLink::Access::Read);
        ADD_FAILURE() << "no failure raised";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.code(), m_peer->missingFileCode());
        // rfind from position 0 tests for a prefix: the server may add more after the expected
        // text.
        EXPECT_EQ(e.text().rfind(m_peer->missingFileText(), 0), 0u) << e.text();
    }
    EXPECT_EQ(remoteDir(*link), site());
}

TEST_P(FtpContractTest, WriteBlockCreatesTheFile)
{
    struct Case {
        std::string name;
        std::vector<std::string> blocks;
        std::string lfText;
    };
    // The last case splits CR LF pairs across blocks. The writer has to remember a CR that ended
    // the block before: "a\r" then "\nb\r" then "\n" must be sent as "a\r\nb\r\n", not with a
    // second CR before each LF.
    const std::vector<Case> cases = {
        {"custom.css", {"/* Insert your custom styles here */\n"}, "/* Insert your custom styles here */\n"},
        {"version.txt", {"2.1.60"}, "2.1.60"},
        {"split.txt", {"a\r", "\nb\r", "\n"}, "a\nb\n"},
    };
    auto link = connectToSite();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = link->OpenRemoteFile(c.name, FtpLink::Access::Write);
        for (const auto& block : c.blocks)
            file->WriteBlock(block.data(), block.size());
        // The stored file is compared only after Finish and Close, when the upload has ended.
        file->Finish();
        file->Close();
        EXPECT_EQ(readFile(m_peer->home() / "site" / c.name), m_peer->storedText(toCrlf(c.lfText)));
    }
    // As with reading, a missing folder shows when the file is opened, before any block is
    // written.
    EXPECT_THROW(link->OpenRemoteFile("missing/custom.css", FtpLink::Access::Write), TransferError);
    EXPECT_EQ(remoteDir(*link), site());
}

// A refused read or write leaves the link in step with the server: what comes next on it gets its
// own replies (a server that answers a refused transfer over TLS out of order must not make the
// link take one command's reply for another's).
TEST_P(FtpContractTest, ALinkWorksOnAfterARefusedTransfer)
{
    writeFile(m_local / "a.php", "<?php\n");
    struct Case
    {
        const char* what;
        // Runs the transfer and itself expects the refusal, so a case whose transfer goes through
        // fails too.
        std::function<void(FtpLink&)> refused;
    };
    const std::vector<Case> cases = {
        {"a missing file read",
         [](FtpLink& link) { EXPECT_THROW(link.OpenRemoteFile("missing.txt", FtpLink::Access::Read), TransferError); }},
        {"a text upload into a missing folder",
         [this](FtpLink& link) { EXPECT_FALSE(link.UploadFile((m_local / "a.php").string(), "missing/a.php", false)); }},
        {"a binary upload into a missing folder",
         [this](FtpLink& link) { EXPECT_FALSE(link.UploadFile((m_local / "a.php").string(), "missing/a.php", true)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new link for each case, so that one left out of step cannot spoil the next.
        auto link = connectToSite();
        c.refused(*link);
        // Transfers and plain commands follow each other here, so replies shifted by one show up
        // in some step. The catch turns a raised failure into a reported one and lets the
        // remaining cases run.
        try {
            std::string line;
            EXPECT_TRUE(link->OpenRemoteFile("version.txt", FtpLink::Access::Read)->ReadLine(line));
            EXPECT_EQ(line, "2.1.57");
            EXPECT_TRUE(link->UploadFile((m_local / "a.php").string(), "after.php", false)) << link->GetLastErrorCode();
            const fs::path after = m_peer->home() / "site" / "after.php";
            // A file that never arrived compares as "(nothing)", which gives a readable mismatch
            // instead of reading a path that is not there.
            EXPECT_EQ(fs::exists(after) ? readFile(after) : "(nothing)", m_peer->storedText("<?php\r\n"));
            EXPECT_TRUE(link->MakeRemoteDir("made"));
            EXPECT_EQ(remoteDir(*link), site());
        } catch (const TransferError& e) {
            ADD_FAILURE() << e.text();
        }
        // Cleared for the next case: a leftover "made" would make MakeRemoteDir fail, and an old
        // after.php could pass for a new upload. Removing a path that does not exist raises
        // nothing.
        std::filesystem::remove(m_peer->home() / "site" / "after.php");
        std::filesystem::remove(m_peer->home() / "site" / "made");
    }
}

// The listing an incremental update compares with: each regular file's size and time, names with
// a space included; a file touched on the server lists another time.
TEST_P(FtpContractTest, FolderEntriesGiveEachFilesSizeAndTime)
{
    m_peer->put("site/with space.bin", randomBytes(1234, 5));
    m_peer->put("site/.hidden", "dot");
    auto link = connectToSite();
    // The link must know whether its server gives a usable listing. Where it does not, the result
    // is empty rather than an error, and the test ends there.
    ASSERT_EQ(link->offersFolderEntries(), m_peer->listsFolderEntries());
    const FolderEntries entries = link->folderEntries(site());
    if (!m_peer->listsFolderEntries()) {
        EXPECT_TRUE(entries.empty());
        return;
    }
    // Dot files belong in the listing, and the folder "sub" does not. The size of version.txt is
    // taken from the disk instead of being spelled out.
    const std::map<std::string, std::int64_t> sizes = {
        {".hidden", 3}, {"version.txt", static_cast<std::int64_t>(fs::file_size(m_peer->home() / "site" / "version.txt"))},
        {"with space.bin", 1234}};
    std::map<std::string, std::int64_t> listed;
    for (const auto& [name, entry] : entries) {
        listed[name] = entry.size;
        EXPECT_FALSE(entry.time.empty()) << name;
    }
    EXPECT_EQ(listed, sizes) << "regular files only: no folder";

    const fs::path touched = m_peer->home() / "site" / "with space.bin";
    // 49 hours are two days and one hour, so both the date and the hour change. The difference
    // therefore shows even in a listing that gives only a date for a file.
    fs::last_write_time(touched, fs::last_write_time(touched) - std::chrono::hours(49));
    const FolderEntries again = link->folderEntries(site());
    // Fatal, because at() below would throw if the name were missing.
    ASSERT_EQ(again.count("with space.bin"), 1u);
    // Times are compared only as equal or different, since their form depends on the server's
    // listing. A file left alone must keep exactly the same text, or it would look changed.
    EXPECT_NE(again.at("with space.bin").time, entries.at("with space.bin").time);
    EXPECT_EQ(again.at("version.txt").time, entries.at("version.txt").time);
    // A folder that cannot be listed gives an empty result, so emptiness alone does not tell a
    // missing folder from one without files.
    EXPECT_TRUE(link->folderEntries(join(site(), "missing")).empty());
    EXPECT_EQ(remoteDir(*link), site());
}

// The entries hold only the means to start a server; nothing starts until SetUp calls make. The
// pyftpdlib peer is constructed directly and gives no skip reason, while the others may decline
// through start.
std::vector<PeerKind> peers()
{
    return {
        {"pyftpdlib", [](std::string&) -> std::unique_ptr<FtpPeer> { return std::make_unique<PyftpdlibPeer>(); }},
        {"vsftpd", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return VsftpdPeer::start(skipReason); }},
        {"vsftpd_explicit_tls",
         [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
             return VsftpdPeer::start(skipReason, {ConnectSettings::Encryption::Explicit, nullptr});
         }},
        {"vsftpd_implicit_tls",
         [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
             return VsftpdPeer::start(skipReason, {ConnectSettings::Encryption::Implicit, nullptr});
         }},
        {"pureftpd", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return PureFtpdPeer::start(skipReason); }},
        {"pureftpd_explicit_tls",
         [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
             return PureFtpdPeer::start(skipReason, {.tls = ConnectSettings::Encryption::Explicit});
         }},
        {"proftpd", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return ProftpdPeer::start(skipReason); }},
        {"proftpd_explicit_tls",
         [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
             return ProftpdPeer::start(skipReason, {.tls = ConnectSettings::Encryption::Explicit});
         }},
        {"sshd_sftp", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return SshdPeer::start(skipReason); }},
        {"proftpd_sftp",
         [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
             return ProftpdPeer::start(skipReason, {.sftp = true});
         }},
    };
}

// The peer's name ends each test's name, as in Peers/FtpContractTest.UploadFileLandsAsSent/vsftpd,
// so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, FtpContractTest, ::testing::ValuesIn(peers()),
                         [](const ::testing::TestParamInfo<PeerKind>& info) { return info.param.name; });

} // namespace
