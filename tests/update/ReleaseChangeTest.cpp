/*
 * Runs an update against a web server that swaps its content for a newer release partway through,
 * and checks that no site ends up with a mix of the two. The fixture starts the FTP and HTTP
 * servers; the test fills the tree served first, the tree served after the swap, and two site
 * folders. A first run must fail and leave both folders untouched, then a second run on the same
 * servers must install the newer release.
 */
#include <gtest/gtest.h>

#include "progress/ProgressReporter.h"
#include "sites/CSiteInfo.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/upload/PrivateTempFolder.h"
#include "tests/upload/ReleaseSite.h"
#include "tests/upload/SiteTree.h"
#include "update/UpdateRun.h"

namespace fs = std::filesystem;
using Kind = RecordingView::Event::Kind;

namespace {

// Another release: the same files but a new front page and one more picture.
GcabCabinet nextRelease()
{
    const GcabCabinet release = releasePackage();
    GcabCabinet next;
    // Only index.php changes its bytes; the other paths are carried over as they are.
    for (const auto& [path, data] : release.files())
        next.add(path, path == "index.php" ? "<?php\ninclude 'gallery/view.php'; // 2.1.58\n?>\n" : data);
    next.add("gallery/new.jpg", std::string(3000, 'n'));
    return next;
}

// The name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores, as GoogleTest requires.
struct Change
{
    const char* name;
    int sitesAtOnce;
    bool keepGoing;

    friend std::ostream& operator<<(std::ostream& out, const Change& c) { return out << c.name; }
};

} // namespace

// The maker publishes 2.1.58 right after the run has read version.txt saying 2.1.57, before the
// package's download: no site gets the new files under the old version text. Each site not
// updated says why, the sites are as they were, and the next run takes the new release.
class ReleaseChange : public ::testing::TestWithParam<Change>
{
protected:
    static HttpServer::Options switching()
    {
        // The switch is an option given to the server's constructor, so it is in force before the
        // first request.
        HttpServer::Options options;
        options.switchAfter = "/ormiva/version.txt";
        return options;
    }

    ReleaseChange()
        : http(switching())
        , progress(view)
    {
    }

    FtpServer ftp;
    HttpServer http;
    PrivateTempFolder temp;
    RecordingView view;
    // Must stay declared after view: members are constructed in this order, and the constructor
    // hands view to it.
    ProgressReporter progress;
};

TEST_P(ReleaseChange, ASiteNeverGetsANewReleaseUnderTheOldVersion)
{
    // The text ends in CR LF, yet the message expected below has a bare 2.1.57, so the line end
    // must not reach it.
    writeFile(http.root() / "ormiva" / "version.txt", "2.1.57\r\n");
    releasePackage().write(http.root() / "ormiva" / "ormiva.cab");
    writeFile(http.nextRoot() / "ormiva" / "version.txt", "2.1.58\r\n");
    nextRelease().write(http.nextRoot() / "ormiva" / "ormiva.cab");
    // Owns the sites for both runs; the raw pointers in the second vector stay valid when this one
    // grows, because only the unique_ptrs move.
    std::vector<std::unique_ptr<CSiteInfo>> owned;
    std::vector<CSiteInfo*> sites;
    for (const char* folder : {"first", "second"}) {
        writeFile(ftp.home() / folder / "version.txt", "2.1.50");
        writeFile(ftp.home() / folder / "index.php", "<?php // the old front page\n");
        owned.push_back(std::make_unique<CSiteInfo>(folder, "127.0.0.1", ftp.port(), 1, ftp.user(), ftp.password(),
                                                    std::string("/") + folder));
        sites.push_back(owned.back().get());
    }
    const Files before = filesUnder(ftp.home());
    RunOptions options;
    options.sitesAtOnce = GetParam().sitesAtOnce;
    options.keepGoing = GetParam().keepGoing;

    const RunResult changed = RunUpdate(progress, sites, 0, http.url("/ormiva"), options);

    EXPECT_EQ(changed.outcome, RunOutcome::Failed);
    EXPECT_EQ(filesUnder(ftp.home()), before) << progress.m_strLog;
    const std::string said = "The release changed during the run: " + http.url("/ormiva")
        + " now offers version 2.1.58, not 2.1.57; the next run takes it";
    const std::vector<std::string> errors = view.texts(Kind::Error);
    // Results are matched to sites by index. A site that is not updated need not have failed, so
    // the message is required only of those in state Failed.
    for (std::size_t i = 0; i < sites.size(); ++i) {
        SCOPED_TRACE(sites[i]->m_strName);
        EXPECT_NE(changed.sites.at(i).state, SiteState::Updated);
        if (changed.sites.at(i).state == SiteState::Failed) {
            EXPECT_NE(changed.sites.at(i).error.find(said), std::string::npos) << changed.sites.at(i).error;
        }
    }
    EXPECT_NE(progress.m_strLog.find(said), std::string::npos) << progress.m_strLog;

    // The server has already switched, so this run meets 2.1.58 from the start. Clearing the log
    // keeps the first run's lines out of the failure output.
    progress.m_strLog.clear();
    const RunResult next = RunUpdate(progress, sites, 0, http.url("/ormiva"), options);

    EXPECT_EQ(next.outcome, RunOutcome::Completed) << progress.m_strLog;
    for (const char* folder : {"first", "second"}) {
        const Files site = filesUnder(ftp.home() / folder);
        EXPECT_EQ(site.at("version.txt"), "2.1.58");
        EXPECT_EQ(site.at("gallery/new.jpg"), std::string(3000, 'n'));
    }
    EXPECT_TRUE(temp.entries().empty()) << ::testing::PrintToString(temp.entries());
}

// With two sites, sitesAtOnce 2 lets both be in progress when the release changes, while 1 takes
// them in turn.
INSTANTIATE_TEST_SUITE_P(Runs, ReleaseChange,
                         ::testing::Values(Change{"one_after_another", 1, false},
                                           Change{"one_after_another_keep_going", 1, true},
                                           Change{"side_by_side", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });
