#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "progress/ProgressReporter.h"
#include "sites/CSiteInfo.h"
#include "tests/support/HttpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"
#include "tests/upload/PrivateTempFolder.h"
#include "tests/upload/ReleaseSite.h"
#include "tests/upload/SiteTree.h"
#include "net/LinkTask.h"
#include "net/TransferError.h"
#include "net/TransferSession.h"
#include "update/SiteConnection.h"
#include "update/UpdateRun.h"

// Hosts that misbehave as a hostile or broken one would (tests/update/hostile_ftp_server.py):
// every run ends within its bounds with a line that says why, and the site stays as it was.
namespace fs = std::filesystem;
using Kind = RecordingView::Event::Kind;

namespace {

constexpr const char* kOldVersion = "2.1.50";
constexpr const char* kJournalHeading = "upormiva temporary files\n";

class HostileServerTest : public ::testing::Test
{
protected:
    HostileServerTest()
        : progress(view)
    {
        TempDir dir;
        releasePackage().write(dir / "ormiva.cab");
        writeFile(http.root() / "ormiva" / "ormiva.cab", readFile(dir / "ormiva.cab"));
        writeFile(http.root() / "ormiva" / "version.txt", std::string(kLatest) + "\r\n");
    }

    // A fresh server over a fresh home, misbehaving as args say; the site folder is /album.
    void startServer(const std::vector<std::string>& args)
    {
        m_server.reset();
        m_home = m_homes / ("home" + std::to_string(++m_servers));
        fs::create_directories(album());
        writeFile(album() / "version.txt", kOldVersion);
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(UPORMIVA_UPDATE_TEST_DIR) + "/hostile_ftp_server.py",
                                         "--root", m_home.string(), "--log", logPath().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        m_server = std::make_unique<ServerProcess>(argv);
    }

    fs::path home() const { return m_home; }
    fs::path album() const { return home() / "album"; }
    fs::path logPath() const { return m_home.string() + ".log"; }

    RunResult update(const std::string& encryption = "none", const std::string& password = "secret",
                     const TransferLimits& limits = {})
    {
        CSiteInfo site("Album", "127.0.0.1", m_server->port(), 1, "user", password, "/album");
        site.m_encryption = encryption;
        progress.m_strLog.clear();
        view.events.clear();
        RunOptions options;
        options.limits = limits;
        return RunUpdate(progress, {&site}, 0, http.url("/ormiva"), options);
    }

    std::string errors() const
    {
        std::string text;
        for (const std::string& line : view.texts(Kind::Error))
            text += line + "\n";
        return text;
    }

    // The commands the server took, one a line: "USER user", "DELE /album/x".
    std::vector<std::string> commands() const
    {
        std::vector<std::string> taken;
        std::ifstream in(logPath());
        for (std::string line; std::getline(in, line);) {
            const std::size_t arrow = line.find("<- ");
            if (arrow != std::string::npos)
                taken.push_back(line.substr(arrow + 3));
        }
        return taken;
    }

    int commandCount(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& command : commands())
            n += command.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    HttpServer http;
    TempDir m_homes; // each server's home folder and log
    fs::path m_home;
    int m_servers = 0;
    std::unique_ptr<ServerProcess> m_server;
    PrivateTempFolder temp; // after the servers: only the run's own files land in it
    RecordingView view;
    ProgressReporter progress;
};

// A journal, listing or small file that never ends, or comes too slowly, stops the site's update
// with a line naming it and the server; nothing of the site changes.
TEST_F(HostileServerTest, EndlessOrCrawlingReadsEndTheSiteWithinTheirBounds)
{
    struct Case
    {
        const char* label;
        std::vector<std::string> server;
        long totalSeconds;    // TransferLimits::siteFileSeconds
        long lowSpeedSeconds; // TransferLimits::lowSpeedSeconds
        bool journal;         // the site holds a journal of an earlier run
        std::vector<std::string> said; // in the error line
    };
    const std::vector<Case> cases = {
        {"a journal that never ends", {"--endless-file", ".htupormiva-journal"}, 60, 30, true,
         {"The journal /album/.htupormiva-journal on 127.0.0.1 is longer than 16 MB"}},
        {"the leftovers' listing that trickles", {"--trickle", "LIST"}, 2, 30, true,
         {"The listing of /album/ on 127.0.0.1 did not end within 2 seconds"}},
        {"a size check's listing that trickles", {"--trickle", "MLSD"}, 2, 30, false,
         {"The listing of /album/", " on 127.0.0.1 did not end within 2 seconds"}},
        {"a listing that crawls below the pace", {"--trickle", "MLSD"}, 60, 2, false,
         {"The listing of /album/", " on 127.0.0.1 came slower than 1024 bytes a second for 2 seconds"}},
        {"a listing without end", {"--endless", "MLSD"}, 60, 30, false,
         {"The listing of /album/", " on 127.0.0.1 is longer than 4 MB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransferLimits limits;
        limits.siteFileSeconds = c.totalSeconds;
        limits.lowSpeedSeconds = c.lowSpeedSeconds;
        startServer(c.server);
        if (c.journal)
            writeFile(album() / ".htupormiva-journal", std::string(kJournalHeading) + ".htupormiva-0000abcd-1\n");
        const auto before = filesUnder(album());

        EXPECT_EQ(update("none", "secret", limits).outcome, RunOutcome::Failed);

        const std::string said = errors();
        for (const std::string& part : c.said)
            EXPECT_NE(said.find(part), std::string::npos) << said << progress.m_strLog;
        EXPECT_EQ(filesUnder(album()), before);
        EXPECT_TRUE(temp.entries().empty()) << ::testing::PrintToString(temp.entries());
    }
}

// A small site file that comes too slowly: version.txt stops the site with the usual line, its
// reason naming the file and the server; the manifest is given up with a line saying so, and
// every file is sent as to a site without one.
TEST_F(HostileServerTest, ASiteFileThatComesTooSlowlyIsNamedWithItsServer)
{
    struct Case
    {
        const char* label;
        const char* file;
        long totalSeconds;    // TransferLimits::siteFileSeconds
        long lowSpeedSeconds; // TransferLimits::lowSpeedSeconds
        RunOutcome outcome;
        std::string error; // the error lines, or the log
        std::string log;
    };
    const std::string version = "version.txt not found - unable to determine site version : ";
    const std::string manifest = "Reading /album/.htupormiva-manifest on 127.0.0.1 ";
    const std::string allSent = ": every file is sent, as to a site without a manifest.\r\n";
    const std::vector<Case> cases = {
        {"version.txt past its time", "version.txt", 2, 30, RunOutcome::Failed,
         version + "Reading /album/version.txt on 127.0.0.1 did not end within 2 seconds", ""},
        {"version.txt below the pace", "version.txt", 60, 2, RunOutcome::Failed,
         version + "Reading /album/version.txt on 127.0.0.1 came slower than 1024 bytes a second for 2 seconds", ""},
        {"the manifest past its time", ".htupormiva-manifest", 2, 30, RunOutcome::Completed, "",
         manifest + "did not end within 2 seconds" + allSent + "Sent 12 files, 0 unchanged."},
        {"the manifest below the pace", ".htupormiva-manifest", 60, 2, RunOutcome::Completed, "",
         manifest + "came slower than 1024 bytes a second for 2 seconds" + allSent + "Sent 12 files, 0 unchanged."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransferLimits limits;
        limits.siteFileSeconds = c.totalSeconds;
        limits.lowSpeedSeconds = c.lowSpeedSeconds;
        startServer({"--trickle-file", c.file});
        writeFile(album() / ".htupormiva-manifest", "upormiva manifest 1\nend 0\n");
        const auto before = filesUnder(album());

        EXPECT_EQ(update("none", "secret", limits).outcome, c.outcome) << errors() << progress.m_strLog;

        EXPECT_NE(errors().find(c.error), std::string::npos) << errors() << progress.m_strLog;
        EXPECT_NE(progress.m_strLog.find(c.log), std::string::npos) << progress.m_strLog;
        if (c.outcome == RunOutcome::Failed) {
            EXPECT_EQ(filesUnder(album()), before);
        } else {
            EXPECT_NE(progress.m_strLog.find("Sent 12 files, 0 unchanged."), std::string::npos) << progress.m_strLog;
            EXPECT_TRUE(errors().empty()) << errors();
        }
        EXPECT_TRUE(temp.entries().empty()) << ::testing::PrintToString(temp.entries());
    }
}

// Leftover removal takes only what a listing shows, in folders that are no links, and never
// more than one run could have made, whatever a journal says.
TEST_F(HostileServerTest, LeftoversAreRemovedOnlyWhereAListingShowsThemInRealFolders)
{
    startServer({});
    std::string journal = kJournalHeading;
    for (int n = 1; n <= 300000; ++n)
        journal += ".htupormiva-0000abcd-" + std::to_string(n) + "\n";
    journal += "linked/.htupormiva-0000abcd-1\nreal/.htupormiva-0000abcd-2\n";
    writeFile(album() / ".htupormiva-journal", journal);
    for (const char* left : {".htupormiva-0000abcd-1", ".htupormiva-0000abcd-2", ".htupormiva-0000abcd-250000",
                             "real/.htupormiva-0000abcd-2"})
        writeFile(album() / left, "left by a killed run");
    // A folder of the site that is a link to one outside it.
    writeFile(home() / "elsewhere" / ".htupormiva-0000abcd-1", "not the site's");
    fs::create_symlink("../elsewhere", album() / "linked");

    EXPECT_EQ(update().outcome, RunOutcome::Completed) << errors() << progress.m_strLog;

    EXPECT_NE(progress.m_strLog.find("Removed 2 temporary files that an earlier update of this site left behind."),
              std::string::npos)
        << progress.m_strLog;
    EXPECT_FALSE(fs::exists(album() / ".htupormiva-0000abcd-1"));
    EXPECT_FALSE(fs::exists(album() / ".htupormiva-0000abcd-2"));
    EXPECT_TRUE(fs::exists(album() / ".htupormiva-0000abcd-250000")) << "past what one run could have made";
    EXPECT_TRUE(fs::exists(album() / "real" / ".htupormiva-0000abcd-2")) << "past what one run could have made";
    EXPECT_EQ(readFile(home() / "elsewhere" / ".htupormiva-0000abcd-1"), "not the site's");
    EXPECT_EQ(commandCount("DELE /album/.htupormiva-0000abcd-"), 2);
    EXPECT_FALSE(fs::exists(album() / ".htupormiva-journal"));
}

// Through a link of the site's folder, nothing is removed, wherever the link points.
TEST_F(HostileServerTest, NoLeftoverIsRemovedThroughALinkedFolder)
{
    startServer({});
    writeFile(album() / ".htupormiva-journal",
              std::string(kJournalHeading) + "linked/.htupormiva-0000abcd-1\nreal/.htupormiva-0000abcd-2\n"
                                             "real/linked/.htupormiva-0000abcd-3\n");
    writeFile(home() / "elsewhere" / ".htupormiva-0000abcd-1", "not the site's");
    writeFile(home() / "elsewhere" / ".htupormiva-0000abcd-3", "not the site's either");
    writeFile(album() / "real" / ".htupormiva-0000abcd-2", "left by a killed run");
    fs::create_symlink("../elsewhere", album() / "linked");
    fs::create_symlink("../../elsewhere", album() / "real" / "linked");

    EXPECT_EQ(update().outcome, RunOutcome::Completed) << errors() << progress.m_strLog;

    EXPECT_FALSE(fs::exists(album() / "real" / ".htupormiva-0000abcd-2"));
    EXPECT_EQ(readFile(home() / "elsewhere" / ".htupormiva-0000abcd-1"), "not the site's");
    EXPECT_EQ(readFile(home() / "elsewhere" / ".htupormiva-0000abcd-3"), "not the site's either");
    EXPECT_EQ(commandCount("DELE /album/linked/"), 0);
    EXPECT_EQ(commandCount("DELE /album/real/linked/"), 0);
}

// explicit-if-available logs in without TLS only where the server has no TLS at all;
// the warning is in the log before the user name goes out, whether the login succeeds or not.
TEST_F(HostileServerTest, ExplicitIfAvailableFallsBackOnlyWhereAuthIsUnknown)
{
    const std::string warning = "Warning: the connection to 127.0.0.1 is not encrypted; the password was sent in clear.";
    struct Case
    {
        const char* label;
        std::vector<std::string> server;
        std::string password;
        RunOutcome outcome;
        bool userSent;
        std::string said; // in the log
    };
    const std::vector<Case> cases = {
        {"FEAT offers AUTH TLS, AUTH answers 504", {"--refuse-auth", "504"}, "secret", RunOutcome::Failed, false,
         "The site's Encryption setting is \"Use explicit FTP over TLS if available\""},
        {"AUTH answered 534", {"--refuse-auth", "534"}, "secret", RunOutcome::Failed, false,
         "The site's Encryption setting is \"Use explicit FTP over TLS if available\""},
        {"FEAT offers AUTH TLS, AUTH answers 530", {"--refuse-auth", "530"}, "secret", RunOutcome::Failed, false,
         "choose \"Only use plain FTP (insecure)\" in the site editor"},
        {"AUTH is a command it does not implement (502)", {"--refuse-auth", "502"}, "secret", RunOutcome::Completed,
         true, warning + "\r\nConnected successfully.\r\n"},
        {"AUTH is an unknown command (500)", {}, "secret", RunOutcome::Completed, true,
         warning + "\r\nConnected successfully.\r\n"},
        {"a refused login after the fallback", {}, "wrong", RunOutcome::Failed, true, warning + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        startServer(c.server);
        EXPECT_EQ(update("explicit-if-available", c.password).outcome, c.outcome) << errors() << progress.m_strLog;
        EXPECT_EQ(commandCount("USER ") > 0, c.userSent);
        EXPECT_EQ(commandCount("PASS ") > 0, c.userSent);
        EXPECT_NE(progress.m_strLog.find(c.said), std::string::npos) << progress.m_strLog;
        if (!c.userSent) {
            EXPECT_EQ(progress.m_strLog.find(warning), std::string::npos) << progress.m_strLog;
            EXPECT_EQ(readFile(album() / "version.txt"), kOldVersion);
        }
    }
}

// A later connection of a site whose first one spoke TLS never logs in without it: a server (or
// whatever stands between) that now answers AUTH as an unknown command gets no user name.
TEST_F(HostileServerTest, ALaterConnectionAfterTlsNeverFallsBackToPlain)
{
    startServer({}); // AUTH is an unknown command (500)
    CSiteInfo site("Album", "127.0.0.1", m_server->port(), 1, "user", "secret", "/album");
    site.m_encryption = "explicit-if-available";
    TransferSession session;
    for (const bool tlsSpoken : {false, true}) {
        SCOPED_TRACE(tlsSpoken ? "after a connection that spoke TLS" : "the site's first connection");
        const int usersBefore = commandCount("USER ");
        const std::unique_ptr<FtpLink> link = prepareSiteLink(session, site, tlsSpoken);
        link->beginLogin()->finish();
        std::string refusal;
        try {
            link->finishLogin();
        } catch (const TransferError& e) {
            refusal = e.text();
        }
        EXPECT_EQ(commandCount("USER ") > usersBefore, !tlsSpoken);
        if (tlsSpoken) {
            EXPECT_NE(refusal.find("an earlier connection of this update spoke TLS"), std::string::npos) << refusal;
        } else {
            EXPECT_EQ(refusal, "");
        }
        link->Close();
    }
}

} // namespace

// A disk that fills up once the files are in place: the write of version.txt fails, and the error
// line names the file and gives the server's words after the run's own text.
TEST_F(HostileServerTest, AFailedWriteAfterTheRenamesNamesTheFile)
{
    startServer({"--full-after-rename"});

    const RunResult result = update();

    EXPECT_EQ(result.outcome, RunOutcome::Failed);
    ASSERT_EQ(result.sites.size(), 1u);
    EXPECT_EQ(result.sites[0].error, "Error: An error occured accessing FTP : Cannot write /album/version.txt: 452 "
                                     "Insufficient storage space in system.")
        << progress.m_strLog;
    EXPECT_EQ(readFile(album() / "version.txt"), kOldVersion);
}
