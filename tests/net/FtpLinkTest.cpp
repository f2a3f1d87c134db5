#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/FtpLink.h"
#include "net/TransferError.h"
#include "net/TransferSession.h"
#include "tests/net/ClosedPort.h"
#include "tests/net/LoopbackPort.h"
#include "tests/net/SilentListener.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"

// How a link behaves over time and when its peer misbehaves, against the pyftpdlib server.
namespace {

// A connection that comes and goes at once. pyftpdlib checks its idle timers only when a socket
// event wakes it, so a waiting test has to give it one.
void knock(int port)
{
    (void)acceptsConnections(port);
}

class FtpLinkTest : public ::testing::Test
{
protected:
    // The tests search the protocol log, so it is always on. The 300 second default outlasts an
    // ordinary test; the timeout test passes 1 so that the server drops its link.
    static FtpServer::Options options(int idleSeconds = 300)
    {
        FtpServer::Options o;
        o.protocolLog = true;
        o.idleTimeoutSeconds = idleSeconds;
        return o;
    }

    // The link belongs to the caller. Held in a local of the test body, it is destroyed before
    // m_session, which lives as long as the fixture.
    std::unique_ptr<FtpLink> connect(FtpServer& server, int passive = 1)
    {
        return m_session.ConnectFtp("127.0.0.1", server.user(), server.password(), server.port(), passive);
    }

    std::string log(FtpServer& server) { return readFile(server.logPath()); }

    // The log shows what has reached the server once the link has let go of its connection.
    std::string logAfter(FtpServer& server, const std::string& line)
    {
        std::string text = log(server);
        // Polls for at most 300 x 50 ms = 15 seconds. If the line never comes, the text so far is
        // returned, and the caller's own expectations fail with it.
        for (int i = 0; i < 300 && text.find(line) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            text = log(server);
        }
        return text;
    }

    TransferSession m_session;
    TempDir m_local;
};

TEST_F(FtpLinkTest, EveryOperationOfALinkSharesOneControlConnection)
{
    FtpServer server(options());
    std::filesystem::create_directories(server.home() / "site");
    // The 100000 bytes after the first line are there to be left unread, so that closing the file
    // has a transfer to break off.
    writeFile(server.home() / "site" / "version.txt", "2.1.57\r\n" + std::string(100000, 'x') + "\r\n");
    writeFile(m_local / "a.php", "<?php\n");
    auto link = connect(server);
    ASSERT_TRUE(link->SetRemoteDir("site"));
    auto file = link->OpenRemoteFile("version.txt", FtpLink::Access::Read);
    std::string line;
    ASSERT_TRUE(file->ReadLine(line));
    EXPECT_EQ(line, "2.1.57");
    file->Close(); // most of the file is still unread
    EXPECT_TRUE(link->MakeRemoteDir("img"));
    EXPECT_TRUE(link->UploadFile((m_local / "a.php").string(), "img/a.php", false));
    EXPECT_FALSE(link->RemoteFileExists("custom.css"));
    auto css = link->OpenRemoteFile("custom.css", FtpLink::Access::Write);
    css->WriteBlock("x\n", 2);
    // Finish comes before Close because only Finish reports a failed write; Close stays silent.
    css->Finish();
    css->Close();
    EXPECT_TRUE(link->RemoteFileExists("custom.css"));
    link->Close();
    // Closing twice has to be harmless.
    link->Close();
    // The counts below are only final once the server has logged the end of the session.
    const std::string text = logAfter(server, "FTP session closed");
    // A reconnect at any step, for instance after the early close, would make these counts 2.
    EXPECT_EQ(occurrences(text, "FTP session opened"), 1) << text;
    EXPECT_EQ(occurrences(text, "<- PASS"), 1) << text;
    EXPECT_TRUE(std::filesystem::exists(server.home() / "site" / "img" / "a.php"));
}

TEST_F(FtpLinkTest, ALargeDownloadClosedEarlyLeavesTheLinkUsable)
{
    FtpServer server(options());
    writeFile(server.home() / "big.txt", "first\n" + std::string(8 * 1024 * 1024, 'b'));
    std::filesystem::create_directories(server.home() / "site");
    writeFile(m_local / "a.php", "<?php\n");
    auto link = connect(server);
    ASSERT_TRUE(link->SetRemoteDir("site"));
    {
        // The leading slash makes the name absolute; a relative one would be looked up in /site.
        auto file = link->OpenRemoteFile("/big.txt", FtpLink::Access::Read);
        std::string line;
        ASSERT_TRUE(file->ReadLine(line));
        EXPECT_EQ(line, "first");
    } // destroyed without Close
    EXPECT_TRUE(link->UploadFile((m_local / "a.php").string(), "a.php", true));
    EXPECT_TRUE(std::filesystem::exists(server.home() / "site" / "a.php"));
    std::string dir;
    EXPECT_TRUE(link->GetRemoteDir(dir));
    // However the link recovers from the broken-off download, it must still be in the folder set
    // before it.
    EXPECT_EQ(dir, "/site");
}

TEST_F(FtpLinkTest, ALinkIdlePastTheServersTimeoutStillUploadsIntoItsFolder)
{
    FtpServer server(options(1));
    std::filesystem::create_directories(server.home() / "site");
    writeFile(m_local / "late.php", "<?php\n");
    auto link = connect(server);
    ASSERT_TRUE(link->SetRemoteDir("site"));
    std::string before;
    // Up to 100 rounds of 200 ms, so about 20 seconds at least, each with a knock that makes the
    // server look at its timers.
    for (int i = 0; i < 100 && before.find("Control connection timed out") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        knock(server.port());
        before = log(server);
    }
    // Stops here if the server never dropped the link, because the upload would then prove nothing
    // about a lost connection.
    ASSERT_NE(before.find("Control connection timed out"), std::string::npos) << before;
    EXPECT_TRUE(link->UploadFile((m_local / "late.php").string(), "late.php", false)) << link->GetLastErrorCode() << log(server);
    EXPECT_TRUE(std::filesystem::exists(server.home() / "site" / "late.php"));
    // A new login starts in the home folder, so a link that reconnected without going back to
    // /site would leave the file here.
    EXPECT_FALSE(std::filesystem::exists(server.home() / "late.php"));
    std::string dir;
    EXPECT_TRUE(link->GetRemoteDir(dir));
    EXPECT_EQ(dir, "/site");
}

TEST_F(FtpLinkTest, UnreachableOrSilentServersRaiseAtConnect)
{
    TransferLimits limits;
    // Short limits keep the test quick: the silent server accepts no conversation, and the wait
    // for its reply ends after 2 seconds.
    limits.connectSeconds = 5;
    limits.responseSeconds = 2;
    TransferSession session(limits);
    // Bound and never listening: no other test's server can take it meanwhile, as one can take
    // the port of a server just stopped.
    const ClosedPort closed;
    SilentListener silent;
    // A label longer than a name may have: the resolver refuses it without asking the network.
    const std::string unknownHost = std::string(70, 'a') + ".invalid";
    struct Case {
        std::string name;
        std::string host;
        int port;
        long code;
        std::string text; // empty: any
    };
    const std::vector<Case> cases = {
        {"refused port", "127.0.0.1", closed.port(), CURLE_COULDNT_CONNECT, ""},
        {"unknown host", unknownHost, 21, CURLE_COULDNT_RESOLVE_HOST, ""},
        {"silent server", "127.0.0.1", silent.port(), CURLE_OPERATION_TIMEDOUT, ""},
        {"not a host name", "127.0.0.1/evil", 21, CURLE_URL_MALFORMAT, ""},
        // Never an address with the byte left out; the log shows the byte, not its effect.
        {"one control byte", "\x04", 4, CURLE_URL_MALFORMAT, "Invalid FTP server name: \\x04"},
        {"a line end after the name", "127.0.0.1\r\n", 21, CURLE_URL_MALFORMAT,
         "Invalid FTP server name: 127.0.0.1\\x0d\\x0a"},
        {"blanks only", "   ", 21, CURLE_URL_MALFORMAT, "Invalid FTP server name:    "},
    };
    const std::string password = "pass-word-77";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_THROW would not do, as the code and text of the exception are checked too.
        try {
            session.ConnectFtp(c.host, "user", password, c.port, 1);
            ADD_FAILURE() << "no failure raised";
        } catch (const TransferError& e) {
            EXPECT_EQ(e.code(), c.code) << e.text();
            EXPECT_FALSE(e.text().empty());
            if (!c.text.empty()) {
                EXPECT_EQ(e.text(), c.text);
            }
            // The message may end up in a log, so it must not carry the password.
            EXPECT_EQ(e.text().find(password), std::string::npos);
        }
    }
}

TEST_F(FtpLinkTest, ActiveModeTransfersToo)
{
    FtpServer server(options());
    writeFile(server.home() / "version.txt", "2.1.57\n");
    writeFile(m_local / "a.gif", "GIF89a");
    // 0 asks for active mode, where the server opens the data connection back to the client.
    auto link = connect(server, 0);
    EXPECT_TRUE(link->UploadFile((m_local / "a.gif").string(), "a.gif", true));
    EXPECT_EQ(readFile(server.home() / "a.gif"), "GIF89a");
    EXPECT_TRUE(link->RemoteFileExists("a.gif"));
    auto file = link->OpenRemoteFile("version.txt", FtpLink::Access::Read);
    std::string line;
    EXPECT_TRUE(file->ReadLine(line));
    EXPECT_EQ(line, "2.1.57");
    file->Close();
    // libcurl by default tries EPSV first for a passive transfer, so finding none shows that
    // neither the upload nor the download fell back to passive mode.
    EXPECT_EQ(occurrences(log(server), "<- EPSV"), 0);
}

TEST_F(FtpLinkTest, FinishReportsAWriteTheServerNeverConfirmed)
{
    TransferLimits limits;
    // Bounds how long Finish can wait for a reply that will not come.
    limits.responseSeconds = 2;
    TransferSession session(limits);
    FtpServer server(options());
    auto link = session.ConnectFtp("127.0.0.1", server.user(), server.password(), server.port(), 1);
    auto file = link->OpenRemoteFile("version.txt", FtpLink::Access::Write);
    file->WriteBlock("2.1.60", 6);
    // Stopped after the block is handed over and before Finish, so the data may have left but no
    // final reply has confirmed it. WriteBlock returning normally is therefore no proof of a
    // stored file.
    server.stop();
    EXPECT_THROW(file->Finish(), TransferError);
    file->Close(); // never fails
    // With the server gone the link cannot reconnect either; it returns false and keeps a nonzero
    // error code instead of throwing.
    EXPECT_FALSE(link->SetRemoteDir("/"));
    EXPECT_NE(link->GetLastErrorCode(), 0);
}

TEST_F(FtpLinkTest, AClosedLinkRefusesWork)
{
    FtpServer server(options());
    writeFile(m_local / "a.php", "x");
    auto link = connect(server);
    auto file = link->OpenRemoteFile("new.txt", FtpLink::Access::Write);
    // Closing the link also ends the file still open on it: its next write throws, yet its own
    // Close remains allowed.
    link->Close();
    EXPECT_THROW(file->WriteBlock("x", 1), TransferError);
    file->Close();
    // Filled beforehand to show that a failed call empties the result, so a caller cannot mistake
    // an old folder for the current one.
    std::string dir = "stale";
    EXPECT_FALSE(link->GetRemoteDir(dir));
    EXPECT_EQ(dir, "");
    EXPECT_FALSE(link->SetRemoteDir("/"));
    EXPECT_FALSE(link->MakeRemoteDir("x"));
    EXPECT_FALSE(link->UploadFile((m_local / "a.php").string(), "a.php", true));
    EXPECT_FALSE(link->RemoteFileExists("a.php"));
    // This call hands back a file and has no false to return, so it throws.
    EXPECT_THROW(link->OpenRemoteFile("a.php", FtpLink::Access::Read), TransferError);
}

} // namespace
