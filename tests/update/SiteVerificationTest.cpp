/*
 * Runs verifySite against a live FTP server, a stopped one and a listener that never answers, and
 * checks the outcome together with the sentence built from it. Each site is made on the spot from
 * the server's own port and login, so a case differs only in folder, password or wait hook.
 */
#include <gtest/gtest.h>

#include "sites/CSiteInfo.h"
#include "tests/net/SilentListener.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TempDir.h"
#include "update/SiteVerification.h"

namespace {

using Outcome = SiteVerification::Outcome;

// Verify against a real server: what it finds and the sentence the user is shown.
TEST(SiteVerification, TellsWhatItFoundAtTheSite)
{
    FtpServer ftp;
    // Only the first line counts, without its line ending: these bytes must be reported as 2.1.50.
    writeFile(ftp.home() / "good" / "version.txt", "2.1.50\r\nsecond line\r\n");
    // A blank first line is still a line, so it gives an empty version; the file of no bytes below
    // gives NoLine instead.
    writeFile(ftp.home() / "blank" / "version.txt", "\r\nsecond line\r\n");
    writeFile(ftp.home() / "empty" / "version.txt", "");
    // The folder exists but has no version.txt, so the refusal (550) comes at the download, not at
    // the folder change as for /nowhere.
    writeFile(ftp.home() / "bare" / "index.php", "<?php\n");
    struct Case
    {
        const char* path;
        const char* password; // nullptr: the right one
        Outcome outcome;
        std::string message; // the whole sentence, or its start for a failure
    };
    const Case cases[] = {
        {"/good", nullptr, Outcome::Version, "Verification succeeded. Ormiva version is 2.1.50"},
        {"/blank", nullptr, Outcome::Version, "Verification succeeded. Ormiva version is "},
        {"/empty", nullptr, Outcome::NoLine, ""},
        {"/nowhere", nullptr, Outcome::RefusedFolder, "Unable to set FTP directory to /nowhere"},
        {"/bare", nullptr, Outcome::Failed, "Error downloading version.txt : 550 "},
        {"/good", "wrong", Outcome::Failed, "Error downloading version.txt : 530 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.password ? " with a wrong password" : ""));
        const CSiteInfo site("Site", "127.0.0.1", ftp.port(), 1, ftp.user(), c.password ? c.password : ftp.password(),
                             c.path);
        const SiteVerification found = verifySite(site);
        EXPECT_EQ(found.outcome, c.outcome);
        // rfind from position 0 matches only at the start, leaving the rest of the server's reply
        // free.
        if (c.outcome == Outcome::Failed)
            EXPECT_EQ(found.message().rfind(c.message, 0), 0u) << found.message();
        else
            EXPECT_EQ(found.message(), c.message);
    }
}

TEST(SiteVerification, AnUnreachableServerIsAFailureWithItsText)
{
    FtpServer gone;
    // Taken while the server still runs; after stop() it serves as a port where nothing answers.
    const int port = gone.port();
    gone.stop();
    const SiteVerification found = verifySite(CSiteInfo("Site", "127.0.0.1", port, 1, "user", "secret", "/"));
    EXPECT_EQ(found.outcome, Outcome::Failed);
    EXPECT_GT(found.text.size(), 0u);
    EXPECT_EQ(found.message(), "Error downloading version.txt : " + found.text);
}

// A Verify whose hook abandons the wait at a server that never answers ends as canceled:
// nothing to show, not even a failure.
TEST(SiteVerification, AbandonedWaitEndsAsCanceled)
{
    SilentListener silent;
    int calls = 0;
    const SiteVerification found = verifySite(CSiteInfo("Site", "127.0.0.1", silent.port(), 1, "user", "secret", "/"),
                                              [&](bool) { return ++calls >= 3 ? WaitAnswer::Abandon : WaitAnswer::GoOn; });
    // Two calls go on and the third abandons; exactly 3 means the hook is not asked again
    // afterwards.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(found.outcome, Outcome::Canceled);
    EXPECT_EQ(found.message(), "");
}

} // namespace
