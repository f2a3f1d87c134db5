/*
 * Runs a real update over SFTP against a local OpenSSH server once for each way the server can
 * refuse it, and checks the words the user is shown. Each case starts its own server, places an
 * old version.txt, arranges the refusal and then calls RunUpdate with a release served over local
 * HTTP. The log and the recorded view texts are then split into lines, and each line is searched
 * for "FTP". Only lines that begin with one of two kept phrases may contain it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include "net/ConnectSettings.h"
#include "progress/ProgressReporter.h"
#include "sites/CSiteInfo.h"
#include "tests/net/SshdPeer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/upload/PrivateTempFolder.h"
#include "tests/upload/ReleaseSite.h"
#include "update/UpdateRun.h"

namespace fs = std::filesystem;
using Kind = RecordingView::Event::Kind;

namespace {

// The two lines whose words the program has always had: they say FTP for every protocol.
bool keptWording(const std::string& line)
{
    // These are matched as prefixes, since a path or other detail follows them; the same words
    // further along a line do not excuse it.
    for (const char* kept : {"Error: An error occured accessing FTP", "Error: Unable to set FTP directory to "})
        if (line.rfind(kept, 0) == 0)
            return true;
    return false;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Read and execute without write: the folder can still be entered and listed, so the run gets as
// far as its first mkdir there before it is refused.
void makeReadOnly(const fs::path& folder)
{
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
}

} // namespace

// An SFTP site that the server refuses in several ways: every line the run shows (log, error
// boxes, operation line) names the protocol in use, not FTP, but for the program's old lines.
TEST(SftpWording, NoLineOfARefusedSftpUpdateSaysFtp)
{
    // The members with defaults come last so that a row can leave them out; a row that sets mode
    // must spell out path and password too.
    struct Case
    {
        const char* label;
        SshdPeer::Options options;
        std::function<void(SshdPeer&)> arrange;
        const char* cause; // in the log: the server's own words
        std::string path = "site";
        std::string password = {}; // empty: the right one
        int mode = 0;
    };
    const std::vector<Case> cases = {
        {"read-only site folder", {}, [](SshdPeer& p) { makeReadOnly(p.home() / "site"); },
         "mkdir command failed: Permission denied"},
        {"read-only site folder, updated always", {}, [](SshdPeer& p) { makeReadOnly(p.home() / "site"); },
         "mkdir command failed: Permission denied", "site", {}, 1},
        {"refused rename", {.deniedRequests = "rename,posix-rename"}, [](SshdPeer&) {},
         "rename command failed: Permission denied"},
        {"unreadable version.txt", {},
         [](SshdPeer& p) { fs::permissions(p.home() / "site" / "version.txt", fs::perms::none); },
         "Could not open remote file for reading: Permission denied"},
        {"missing site folder", {}, [](SshdPeer&) {}, "No such file or directory", "gone"},
        {"wrong password", {}, [](SshdPeer&) {}, "Authentication failure", "site", "wrong-password"},
    };
    HttpServer http;
    writeFile(http.root() / "ormiva" / "version.txt", "2.1.57\r\n");
    releasePackage().write(http.root() / "ormiva" / "ormiva.cab");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string skipReason;
        const std::unique_ptr<SshdPeer> peer = SshdPeer::start(skipReason, c.options);
        // Both macros return from the test, so a server that does not start ends the remaining
        // cases as well.
        if (!peer) {
            if (runningUnderCi())
                FAIL() << skipReason;
            GTEST_SKIP() << skipReason;
        }
        // This must come before arrange, which may make the folder read-only or take the
        // permissions off this very file.
        peer->put("site/version.txt", "2.1.50\r\n");
        c.arrange(*peer);
        PrivateTempFolder temp;
        RecordingView view;
        ProgressReporter progress(view);
        const ConnectSettings reach = peer->connectSettings();
        CSiteInfo site("Sftp", "127.0.0.1", reach.port, 1, reach.user,
                       c.password.empty() ? reach.password : c.password, c.path);
        site.m_protocol = textOf(reach.protocol);
        site.m_hostKey = reach.hostKey;

        const RunOutcome outcome = RunUpdate(progress, {&site}, c.mode, http.url("/ormiva")).outcome;

        EXPECT_EQ(outcome, RunOutcome::Failed) << progress.m_strLog;
        // Shows that the run failed for this case's reason; a failure for another reason would
        // leave the intended messages unchecked.
        EXPECT_NE(progress.m_strLog.find(c.cause), std::string::npos) << progress.m_strLog;
        std::vector<std::string> shown = linesOf(progress.m_strLog);
        for (const Kind kind : {Kind::Operation, Kind::Error, Kind::Information})
            for (const std::string& text : view.texts(kind))
                for (const std::string& line : linesOf(text))
                    shown.push_back(line);
        // The search is case-sensitive and also matches inside a word: "sftp" passes, "SFTP" does
        // not.
        for (const std::string& line : shown)
            EXPECT_TRUE(line.find("FTP") == std::string::npos || keptWording(line)) << line;
        // Gives write permission back, without which the files in the folder could not be deleted
        // afterwards.
        fs::permissions(peer->home() / "site", fs::perms::owner_all);
    }
}
