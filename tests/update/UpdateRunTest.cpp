/*
 * Runs updates and checks against local HTTP, FTP and SFTP servers, and judges them by the files
 * on the server, the protocol logs, the events recorded by the view, the run's log and the
 * returned result. UpdateRunTest is the common base: publish and addSite lay out a release and its
 * sites, run and check count themselves, and expectRunEnded compares the recorded events with that
 * count. Classes derived from it add a table of failures, unknown settings, cabinets or waits.
 * SecureUpdateRun and IncrementalUpdateOverPeers stand apart, because their server comes from the
 * test parameter and may be missing, which skips the test. IncrementalUpdate calls RunUpdate
 * directly and so past the count, which is why its tests do not use expectRunEnded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <chrono>
#include <functional>
#include <set>

#include "net/ConnectSettings.h"
#include "net/PeerTrustError.h"
#include "net/TransferSession.h"
#include "sites/CSiteInfo.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/net/SilentListener.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/GcabCabinet.h"
#include "tests/support/TestBytes.h"
#include "tests/support/ScopedCurrentDir.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/upload/PrivateTempFolder.h"
#include "tests/upload/ReleaseSite.h"
#include "tests/upload/SiteTree.h"
#include "progress/ProgressReporter.h"
#include "update/SiteConnection.h"
#include "upload/SiteManifest.h"
#include "update/StatusCheck.h"
#include "update/UpdateRun.h"
#include "upload/ReplacementNames.h"

namespace fs = std::filesystem;
using Kind = RecordingView::Event::Kind;

namespace {

// The blanks after the number and the second line are there on purpose: the tests expect the run
// to log and install plain 2.1.57, so just the first line may count, with its end trimmed.
constexpr const char* kReleaseVersionFile = "2.1.57  \r\nsecond line\r\n";

// A case's name as a test name: letters and digits, "_" for everything else.
std::string asTestName(std::string name)
{
    // The cast is needed because isalnum is undefined for a negative char. For example, dir.cab
    // becomes dir_cab. Two names that differ just in replaced characters would become equal, and
    // GoogleTest wants the names within a suite to be unique.
    for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// Brings a short cabinet up to 50000 bytes, the size the first test demands of its own package and
// one byte more than the small package case publishes. A longer cabinet is returned unchanged.
std::string readPadded(const fs::path& cabinet)
{
    std::string bytes = readFile(cabinet);
    if (bytes.size() < 50000)
        bytes.resize(50000, '\0'); // readers ignore what follows the cabinet
    return bytes;
}

} // namespace

// Members are public because the case tables further down act on the fixture from lambdas outside
// the class. Members are built in declaration order, so the servers exist before the temporary
// folder, and view before the progress object that is constructed from it.
class UpdateRunTest : public ::testing::Test
{
public:
    UpdateRunTest()
        : ftp(FtpServer::Options{"user", "secret", 300, true})
        , progress(view)
    {
    }

    std::string releaseUrl() const { return http.url("/ormiva"); }

    // Writes to fixed names, so a second call replaces the release before it. The incremental
    // tests use that to move from 2.1.57 to 2.1.58 between two runs.
    void publish(const std::string& package, const std::string& versionFile = kReleaseVersionFile)
    {
        writeFile(http.root() / "ormiva" / "version.txt", versionFile);
        writeFile(http.root() / "ormiva" / "ormiva.cab", package);
    }

    // Builds the cabinet in a TempDir that is destroyed on return, so before the next run starts,
    // and reads it back so that the caller can measure exactly the bytes that were published.
    std::string publishPackage(const GcabCabinet& package, const std::string& versionFile = kReleaseVersionFile)
    {
        TempDir dir;
        package.write(dir / "ormiva.cab");
        std::string bytes = readFile(dir / "ormiva.cab");
        publish(bytes, versionFile);
        return bytes;
    }

    // A site folder on the FTP server; version empty: no version.txt there.
    CSiteInfo* addSite(const std::string& name, const std::string& path, const std::string& version, int port = 0)
    {
        // Joining an absolute path to home would discard home, so the leading slash is cut:
        // "/alpha" becomes the folder alpha under home. The path must therefore begin with a
        // slash; an empty one makes substr throw.
        fs::create_directories(ftp.home() / path.substr(1));
        if (!version.empty())
            writeFile(ftp.home() / path.substr(1) / "version.txt", version);
        // Port 0 stands for the fixture's FTP server. With another port the folder is still made
        // on the fixture's server while the site points elsewhere, so a test can compare the
        // folder before and after a run that never gets through.
        m_sites.push_back(std::make_unique<CSiteInfo>(name, "127.0.0.1", port != 0 ? port : ftp.port(), 1,
                                                      ftp.user(), ftp.password(), path));
        // The vector owns the site through a unique_ptr, so this pointer stays valid when later
        // sites make the vector grow. Tests use it to change settings before the run.
        return m_sites.back().get();
    }

    Files siteFiles(const std::string& path) const { return filesUnder(ftp.home() / path.substr(1)); }

    // Keeps the order of the addSite calls. That is the order in which the run is expected to take
    // the sites, and results are matched to sites by index.
    std::vector<CSiteInfo*> sites() const
    {
        std::vector<CSiteInfo*> all;
        for (const auto& s : m_sites)
            all.push_back(s.get());
        return all;
    }

    // release: the release folder address; empty: the fixture's.
    RunResult runWith(int mode, const RunOptions& options, const std::string& release = {})
    {
        // Counted before the call, so a run that fails or is canceled counts as well.
        // expectRunEnded derives its expected numbers from this, and a direct call of RunUpdate
        // would leave it one short.
        ++m_runs;
        return RunUpdate(progress, sites(), mode, release.empty() ? releaseUrl() : release, options);
    }

    // For tests that need nothing but the outcome, with default options. Mode 0 compares the
    // site's version with the latest one first; mode 1 updates without reading the site's
    // version.txt.
    RunOutcome run(int mode, const std::string& release = {}) { return runWith(mode, {}, release).outcome; }

    // Counts like a run, because a check must also go busy and idle once and stop the start timer
    // once.
    RunResult check()
    {
        ++m_runs;
        return checkSites(progress, sites(), releaseUrl());
    }

    // Counts over the FTP server's whole log, not for one run, so a test with two runs takes the
    // number before the second and compares. The match is a line holding the arrow followed by the
    // command.
    int commandCount(const std::string& command) const
    {
        std::ifstream in(ftp.logPath());
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("<- " + command) != std::string::npos)
                ++n;
        return n;
    }

    // A total over the life of the HTTP server: a test with two runs that both need the package
    // expects 2.
    int packageDownloads() const { return http.requestCount("/ormiva/ormiva.cab"); }
    // The log keeps growing from run to run unless a test clears it, so a text left by an earlier
    // run would also be found.
    bool logHas(const std::string& text) const { return progress.m_strLog.find(text) != std::string::npos; }

    // Step E on every way out: nothing left busy, nothing left behind.
    void expectRunEnded()
    {
        EXPECT_FALSE(view.busy);
        // Totals since the view was made: after two runs, four Busy and two StopTimer events are
        // expected. A test that clears view.events in between cannot use this check.
        EXPECT_EQ(view.count(Kind::Busy), 2 * m_runs) << "busy once, then idle again, every run";
        EXPECT_EQ(progress.m_nBusy, 0);
        EXPECT_EQ(view.count(Kind::StopTimer), m_runs) << "the start timer is stopped once a run";
        EXPECT_TRUE(temp.entries().empty()) << ::testing::PrintToString(temp.entries());
    }

    HttpServer http;
    FtpServer ftp;
    PrivateTempFolder temp; // after the servers, so only the run's own files land in it
    RecordingView view;
    ProgressReporter progress;

private:
    // Owns the sites for the length of the test; sites() and addSite hand out plain pointers into
    // it.
    std::vector<std::unique_ptr<CSiteInfo>> m_sites;
    // Raised by runWith and check, read by expectRunEnded.
    int m_runs = 0;
};

// Both sites are behind 2.1.57 and so both need the package, which must still be fetched just
// once. Alpha has a template of its own and Beta has none, which covers both ways the expected
// tree can come out.
TEST_F(UpdateRunTest, TwoOldSitesAreUpdatedFromOneDownload)
{
    const GcabCabinet package = releasePackage();
    // The small package case shows 49999 bytes failing. Checking the size here first means a
    // failure further down cannot come from a release package that shrank.
    ASSERT_GE(publishPackage(package).size(), 50000u);
    addSite("Alpha", "/alpha", "2.1.50\r\n");
    writeFile(ftp.home() / "alpha" / "t_index.php", "owner's own index template");
    addSite("Beta", "/beta", "1.0.3");
    const Files alphaBefore = siteFiles("/alpha");
    Files betaBefore = siteFiles("/beta");

    EXPECT_EQ(run(0), RunOutcome::Completed);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    EXPECT_EQ(view.texts(Kind::Information), std::vector<std::string>{"Operation completed successfully"});
    EXPECT_EQ(view.operation, "Operation completed successfully");
    EXPECT_EQ(packageDownloads(), 1);
    EXPECT_EQ(http.requestCount("/ormiva/version.txt"), 2) << "before the sites, and once the package is in";
    expectSameTree(siteFiles("/alpha"), expectedSite(package, alphaBefore));
    expectSameTree(siteFiles("/beta"), expectedSite(package, betaBefore));
    // A template that the owner already has on the site must come through the update unchanged.
    EXPECT_EQ(readFile(ftp.home() / "alpha" / "t_index.php"), "owner's own index template");
    EXPECT_EQ(readFile(ftp.home() / "beta" / "version.txt"), kLatest);
    EXPECT_EQ(readFile(ftp.home() / "beta" / "custom.css").size(), 37u);

    // The log names the release folder without its scheme, so the scheme is cut from the expected
    // text.
    const std::string host = releaseUrl().substr(std::string("http://").size());
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // the log begins with this text. The same idiom serves as a prefix test throughout. The line
    // break right after 2.1.57 also shows that the blanks in the published version file were
    // trimmed.
    EXPECT_EQ(progress.m_strLog.rfind("Obtaining latest available Ormiva version from " + host + "...\r\n"
                                      "Latest Ormiva version is 2.1.57\r\n", 0), 0u);
    EXPECT_TRUE(logHas("=============================================\r\n Site: Alpha\r\n"
                       "=============================================\r\n"
                       "Warning: the connection to 127.0.0.1 is not encrypted; the password was sent in clear.\r\n"
                       "Connected successfully.\r\nFound Ormiva version 2.1.50. This version needs to be updated.\r\nUpdating files...\r\n"));
    EXPECT_EQ(occurrences(progress.m_strLog, "Warning: the connection to 127.0.0.1 is not encrypted"), 2) << "once a site";
    EXPECT_TRUE(logHas("Found Ormiva version 1.0.3. This version needs to be updated.\r\n"));
    EXPECT_TRUE(logHas("Done. Updating version information.\r\n\r\nSuccess. Ormiva updated successfully.\r\n"));
    EXPECT_EQ(view.texts(Kind::Site), (std::vector<std::string>{"Alpha (127.0.0.1 as user)", "Beta (127.0.0.1 as user)"}));
    // With an empty home the loop below would have nothing to look at and would pass, so this
    // makes sure there is at least one entry.
    EXPECT_EQ(fs::directory_iterator(ftp.home()) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(ftp.home()))
        EXPECT_TRUE(entry.path().filename() == "alpha" || entry.path().filename() == "beta") << entry.path();
    expectRunEnded();
}

// One site, two runs: mode 0 finds it current and sends nothing, then mode 1 sends the whole
// release to the same site. The second half depends on the first having left the site as it was.
TEST_F(UpdateRunTest, CurrentSiteReceivesNothingUnlessAlwaysUpdating)
{
    const GcabCabinet package = releasePackage();
    publishPackage(package);
    addSite("Current", "/current", "2.1.57\n");
    const Files before = siteFiles("/current");

    EXPECT_EQ(run(0), RunOutcome::Completed);
    EXPECT_TRUE(logHas("Found Ormiva version 2.1.57. This version is up to date.\r\n"));
    EXPECT_EQ(siteFiles("/current"), before);
    EXPECT_EQ(packageDownloads(), 0);
    EXPECT_EQ(commandCount("STOR"), 0);
    EXPECT_EQ(view.texts(Kind::Information), std::vector<std::string>{"Operation completed successfully"});
    expectRunEnded();

    // The log and the command counts still hold the first run, so both positions are noted to
    // judge the second run by what it adds.
    const std::size_t logBefore = progress.m_strLog.size();
    const int readsBefore = commandCount("RETR");
    EXPECT_EQ(run(1), RunOutcome::Completed);
    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    // Searching from the old end of the log skips the verdict of the first run. Mode 1 must give
    // none, since it does not read the site's version.
    EXPECT_EQ(progress.m_strLog.find("Found", logBefore), std::string::npos);
    EXPECT_EQ(commandCount("RETR"), readsBefore) << "the site's version.txt was read";
    expectSameTree(siteFiles("/current"), expectedSite(package, before));
    // A total for both runs: the first expected 0, so this one download belongs to the second.
    EXPECT_EQ(packageDownloads(), 1);
    expectRunEnded();
}

// Mode 0 compares the site's build with the latest one as unsigned numbers; a text without "."
// always needs the release.
TEST_F(UpdateRunTest, SiteVersionDecidesInModeZero)
{
    publishPackage(releasePackage());
    struct Case
    {
        const char* stored;
        const char* shown; // as ReadLine gives it: CRs dropped, not trimmed
        bool upToDate;
    };
    // The verdict hangs on the build, not on the whole version: 56 is below 57 and needs the
    // release, while the 100 of 3.0.100 is above it even with a word behind it. 2157 is a larger
    // number but has no dot, so it needs the release too.
    const std::vector<Case> cases{
        {"2.1.57\r\n", "2.1.57", true},
        {"3.0.100 beta\n", "3.0.100 beta", true},
        {"2.1.-3\n", "2.1.-3", true}, // -3 read as unsigned is above 57
        {"2.1.56\n", "2.1.56", false},
        {"2.1.x\n", "2.1.x", false},
        {"2157\n", "2157", false},
        {"\n", "", false},
    };
    // The sites are all added before a single run, so one pass and one download must serve the
    // four that need the release.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = "/site" + std::to_string(i);
        addSite("Site" + std::to_string(i), path, cases[i].stored);
    }
    EXPECT_EQ(run(0), RunOutcome::Completed);
    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].stored);
        const std::string verdict = cases[i].upToDate ? ". This version is up to date.\r\n" : ". This version needs to be updated.\r\n";
        EXPECT_TRUE(logHas(std::string("Found Ormiva version ") + cases[i].shown + verdict));
        const Files site = siteFiles("/site" + std::to_string(i));
        // addSite puts nothing but version.txt in the folder, so index.php can be there just when
        // the release was uploaded.
        EXPECT_EQ(site.count("index.php"), cases[i].upToDate ? 0u : 1u);
        // A current site keeps its file byte for byte, line end included; an updated one holds the
        // bare latest version.
        EXPECT_EQ(site.at("version.txt"), cases[i].upToDate ? std::string(cases[i].stored) : std::string(kLatest));
    }
    EXPECT_EQ(packageDownloads(), 1);
    expectRunEnded();
}

// The cancel comes while the latest version is being fetched, so the run must notice it before the
// first site: no login, no download, and the cancel line as the last thing in the log.
TEST_F(UpdateRunTest, CancelBeforeASiteContactsNoSite)
{
    publishPackage(releasePackage());
    addSite("Old", "/old", "2.1.1");
    const Files before = siteFiles("/old");
    // The flag is set from within the run, by the view's callback for a new operation text,
    // because the run is a blocking call and the test gets no other chance to act during it.
    view.onOperation = [this](const std::string& text) {
        if (text.rfind("Obtaining latest available", 0) == 0)
            progress.m_bCancel = true;
    };
    EXPECT_EQ(run(0), RunOutcome::Canceled);
    EXPECT_EQ(view.texts(Kind::Information), std::vector<std::string>{"Operation canceled"});
    const std::string canceled = "\r\n\r\n--- Operation canceled ---\r\n";
    // The subtraction below is unsigned. With a log shorter than the line it would wrap round and
    // make substr throw, so the test stops here instead.
    ASSERT_GE(progress.m_strLog.size(), canceled.size());
    EXPECT_EQ(progress.m_strLog.substr(progress.m_strLog.size() - canceled.size()), canceled);
    EXPECT_EQ(commandCount("USER"), 0);
    EXPECT_EQ(siteFiles("/old"), before);
    EXPECT_EQ(packageDownloads(), 0);
    expectRunEnded();
}

// One connection writing in place: the files before the canceled one stay on the site.
TEST_F(UpdateRunTest, CancelWhileUploadingStopsAtThatFile)
{
    const GcabCabinet package = releasePackage();
    publishPackage(package);
    CSiteInfo* old = addSite("Old", "/old", "2.1.1");
    // One connection makes the order of the uploads certain; with several, files behind index.php
    // could already be on their way when the cancel comes.
    old->m_connections = 1;
    // Written in place, a file has its final name as soon as it is sent, so the one that went
    // before the cancel stays visible on the site.
    old->m_safeReplace = 0;
    addSite("Later", "/later", "2.1.1");
    const Files laterBefore = siteFiles("/later");
    std::vector<std::string> shown;
    view.onOperation = [&](const std::string& text) {
        shown.push_back(text);
        if (text.rfind("Uploading index.php => ", 0) == 0)
            progress.m_bCancel = true;
    };
    const RunResult result = runWith(0, {});
    EXPECT_EQ(result.outcome, RunOutcome::Canceled);
    ASSERT_EQ(result.sites.size(), 2u);
    EXPECT_EQ(result.sites[0].state, SiteState::Canceled);
    // The site behind the canceled one is still listed in the result, as not tried.
    EXPECT_EQ(result.sites[1].state, SiteState::NotTried);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    // A cancel in the middle of an upload shows no closing message, unlike a cancel before a site,
    // which shows "Operation canceled".
    EXPECT_TRUE(view.texts(Kind::Information).empty());
    EXPECT_EQ(view.operation, "Uploading index.php => /old/index.php ");
    // Two upload texts: img001.jpg, which arrives, and index.php, whose text sets the cancel and
    // which never arrives.
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const std::string& t) { return t.rfind("Uploading", 0) == 0; }), 2);
    const Files site = siteFiles("/old");
    // The old version.txt and the one picture sent before the cancel.
    EXPECT_EQ(site.size(), 2u) << ::testing::PrintToString(site.size());
    EXPECT_EQ(site.count("gallery/thumbs/img001.jpg"), 1u);
    EXPECT_EQ(site.at("version.txt"), "2.1.1");
    EXPECT_FALSE(logHas("Success."));
    EXPECT_FALSE(logHas(" Site: Later"));
    EXPECT_EQ(siteFiles("/later"), laterBefore);
    expectRunEnded();
}

// The result tells each site's fate. The window's run ends at the first failure; with keepGoing
// the failure is reported and the run goes on with the next site.
TEST_F(UpdateRunTest, ResultTellsWhatBecameOfEachSite)
{
    publishPackage(releasePackage());
    addSite("Old", "/old", "2.1.50");
    addSite("Current", "/current", "2.1.57");
    // The folder /broken is made, but the site is then pointed at /missing, which does not exist,
    // so the server refuses the change of folder with a 550.
    addSite("Broken", "/broken", "2.1.50")->m_strPath = "/missing";
    addSite("Later", "/later", "2.1.50");
    const std::vector<CSiteInfo*> all = sites();
    const std::string refused = "Error: Unable to set FTP directory to /missing : 550 No such file or directory.";
    struct Case
    {
        const char* label;
        RunOptions options;
        std::vector<SiteState> states;
        // The version found before anything was sent, so an updated site shows 2.1.50 and not
        // 2.1.57. It has no value for a site that failed before its version was read or was never
        // tried.
        std::vector<std::optional<std::string>> installed;
    };
    // The cases share the servers and must run in this order: the first brings Old to 2.1.57,
    // which is why the second expects Old to be up to date, and leaves Later untouched for the
    // second to update.
    const std::vector<Case> cases = {
        {"the first failure ends the run",
         {},
         {SiteState::Updated, SiteState::UpToDate, SiteState::Failed, SiteState::NotTried},
         {"2.1.50", "2.1.57", std::nullopt, std::nullopt}},
        {"keep going past it (Old is current now)",
         RunOptions{true, {}, {}, {}, {}},
         {SiteState::UpToDate, SiteState::UpToDate, SiteState::Failed, SiteState::Updated},
         {"2.1.57", "2.1.57", std::nullopt, "2.1.50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The view keeps the errors of both cases, so the check below asks for exactly one more
        // than before.
        const std::size_t errorsBefore = view.texts(Kind::Error).size();
        const RunResult result = runWith(0, c.options);
        EXPECT_EQ(result.outcome, RunOutcome::Failed);
        EXPECT_EQ(result.latestVersion, kLatest);
        // A failed site puts its text in its own entry. This field stays empty unless the release
        // itself cannot be had, as in the last part of the test.
        EXPECT_EQ(result.error, "");
        ASSERT_EQ(result.sites.size(), all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(all[i]->m_strName);
            EXPECT_EQ(result.sites[i].site, all[i]);
            EXPECT_EQ(result.sites[i].state, c.states[i]);
            EXPECT_EQ(result.sites[i].installed, c.installed[i]);
            EXPECT_EQ(result.sites[i].error, c.states[i] == SiteState::Failed ? refused : "");
        }
        EXPECT_EQ(view.texts(Kind::Error).size(), errorsBefore + 1) << "the failure is reported once";
        EXPECT_TRUE(view.texts(Kind::Information).empty()) << "a run with a failed site is not a success";
    }
    EXPECT_EQ(readFile(ftp.home() / "later" / "version.txt"), kLatest);
    // One download for each of the two cases: the first for Old, the second for Later.
    EXPECT_EQ(packageDownloads(), 2);

    // No latest release: no site is tried, and the result names the release source's report.
    fs::remove(http.root() / "ormiva" / "version.txt");
    const RunResult unavailable = runWith(0, RunOptions{true, {}, {}, {}, {}});
    EXPECT_EQ(unavailable.outcome, RunOutcome::Failed);
    EXPECT_EQ(unavailable.latestVersion, "");
    EXPECT_EQ(unavailable.error.rfind("Error: Unable to get current Ormiva version from ", 0), 0u) << unavailable.error;
    for (const SiteResult& site : unavailable.sites)
        EXPECT_EQ(site.state, SiteState::NotTried);
    expectRunEnded();
}

// The dry run reports each site as a mode-0 update would, up to the version check, and stops
// there: nothing is uploaded, the package is never fetched, and a failed site does not end it.
TEST_F(UpdateRunTest, StatusCheckReadsEachSiteAsAnUpdateWouldAndChangesNothing)
{
    publishPackage(releasePackage());
    // Starting a server and stopping it again yields a port on which nothing answers. The lambda
    // ends the server's life before any site is added.
    const int gonePort = [] {
        FtpServer gone; // gone with its folder before the run, which must leave the temp folder empty
        const int port = gone.port();
        gone.stop();
        return port;
    }();
    struct Case
    {
        std::string name;
        std::string version; // empty: no version.txt
        SiteState state;
        // An empty text and no value differ: Blank has a version.txt whose first line is empty,
        // while Bare, Refused and Gone never got as far as a version.
        std::optional<std::string> installed;
        std::string errorStart;
        std::string path = {}; // given: the site's path instead of its folder
        int port = 0;
    };
    const std::vector<Case> cases = {
        {"Current", "2.1.57\r\n", SiteState::UpToDate, "2.1.57", ""},
        {"Old", "2.1.50", SiteState::NeedsUpdate, "2.1.50", ""},
        {"Blank", "\n", SiteState::NeedsUpdate, "", ""},
        {"Bare", "", SiteState::Failed, std::nullopt, "Error: version.txt not found - unable to determine site version : "},
        {"Refused", "2.1.50", SiteState::Failed, std::nullopt, "Error: Unable to set FTP directory to /missing : ",
         "/missing"},
        {"Gone", "2.1.50", SiteState::Failed, std::nullopt, "Error: An error occured accessing FTP : ", "", gonePort},
        {"After", "2.1.50", SiteState::NeedsUpdate, "2.1.50", ""},
    };
    for (const Case& c : cases) {
        CSiteInfo* site = addSite(c.name, "/" + c.name, c.version, c.port);
        if (!c.path.empty())
            site->m_strPath = c.path;
    }
    // Taken over the whole home and not site by site, so a file written outside the site folders
    // would show as well.
    const Files before = filesUnder(ftp.home());

    const RunResult result = check();
    EXPECT_EQ(result.outcome, RunOutcome::Failed);
    EXPECT_EQ(result.latestVersion, kLatest);
    ASSERT_EQ(result.sites.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(result.sites[i].state, cases[i].state);
        EXPECT_EQ(result.sites[i].installed, cases[i].installed);
        EXPECT_EQ(result.sites[i].error.rfind(cases[i].errorStart, 0), 0u) << result.sites[i].error;
        // An empty errorStart is a prefix of any text, so the line above would accept an
        // unexpected error. Comparing the emptiness closes that gap.
        EXPECT_EQ(result.sites[i].error.empty(), cases[i].errorStart.empty());
    }
    EXPECT_EQ(filesUnder(ftp.home()), before);
    EXPECT_EQ(commandCount("STOR"), 0);
    EXPECT_EQ(commandCount("MKD"), 0);
    EXPECT_EQ(packageDownloads(), 0);
    // One request here, against two in an update that fetches the package, which asks again once
    // the package is in.
    EXPECT_EQ(http.requestCount("/ormiva/version.txt"), 1);
    const std::string checkLog = progress.m_strLog;

    // Each site's part of the log is the same site's part of an update's log, up to where the
    // update goes on to upload.
    const auto parts = [](const std::string& log) {
        // Cuts the log in front of each site's banner. The first piece is what stands before the
        // first banner, the lines about the release, so seven sites give eight pieces.
        const std::string banner = "=============================================\r\n Site: ";
        std::vector<std::string> pieces;
        std::size_t from = 0;
        for (auto at = log.find(banner, 1); at != std::string::npos; at = log.find(banner, at + 1)) {
            pieces.push_back(log.substr(from, at - from));
            from = at;
        }
        pieces.push_back(log.substr(from));
        return pieces;
    };
    // keepGoing is on, since a check also goes past a failed site; otherwise the update's log
    // would end at Bare and have fewer pieces.
    runWith(0, RunOptions{true, {}, {}, {}, {}});
    const std::vector<std::string> checked = parts(checkLog);
    // The update wrote behind the check in the same log, so cutting off the check's length leaves
    // the update's part.
    const std::vector<std::string> updated = parts(progress.m_strLog.substr(checkLog.size()));
    ASSERT_EQ(checked.size(), cases.size() + 1);
    ASSERT_EQ(updated.size(), checked.size());
    for (std::size_t i = 0; i < checked.size(); ++i) {
        SCOPED_TRACE(checked[i]);
        // Equal pieces pass. One that differs must begin with the whole of the check's piece and
        // go on with "Updating files...", which shows that the two parted at the upload and not
        // before.
        if (updated[i] != checked[i]) {
            EXPECT_EQ(updated[i].rfind(checked[i] + "Updating files...\r\n", 0), 0u) << updated[i];
        }
    }
    expectRunEnded();
}

// Declared ahead because FailureCase takes the fixture in its functions, while the fixture needs
// the complete FailureCase as its parameter type.
class UpdateRunFailure;

namespace {

// One way for a run to fail at its first site. The test body is shared; a case supplies the setup,
// the error line that must come last and, where needed, checks of its own.
struct FailureCase
{
    const char* name;
    std::function<void(UpdateRunFailure&)> arrange; // publishes the release and adds the site First
    const char* errorLine;                          // the run's own error line, last of all
    bool errorLineIsPrefix;                         // the failure's own text follows it
    const char* operationAtEnd;                     // "" when not checked
    std::function<void(UpdateRunFailure&, const std::vector<std::string>& errors)> check = {};

    // GoogleTest prints a parameter through this operator in its messages; without one it would
    // show the raw bytes of the struct. The other case types have one for the same reason.
    friend std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }
};

} // namespace

// The helper is public like the rest of the fixture, since the lambdas in the table call it.
class UpdateRunFailure : public UpdateRunTest, public ::testing::WithParamInterface<FailureCase>
{
public:
    // The usual release and one old site, for cases whose failure lies elsewhere.
    CSiteInfo* publishReleaseAndFirstSite(const std::string& path = "/first", const std::string& version = "2.0.1")
    {
        publishPackage(releasePackage());
        return addSite("First", path, version);
    }
};

// The site First, made by the case, fails; Later is added behind it and must stay untouched,
// without even a banner in the log. Since First stands in front, a run that went on would show at
// once.
TEST_P(UpdateRunFailure, EndsTheRunAtTheFirstFailure)
{
    const FailureCase& c = GetParam();
    c.arrange(*this);
    addSite("Later", "/later", "2.0.1");
    const Files laterBefore = siteFiles("/later");

    EXPECT_EQ(run(0), RunOutcome::Failed);

    const auto errors = view.texts(Kind::Error);
    ASSERT_FALSE(errors.empty());
    if (c.errorLineIsPrefix) {
        EXPECT_EQ(errors.back().rfind(c.errorLine, 0), 0u) << errors.back();
        // The 2 is for the line end that closes the error line: a text just two characters longer
        // than the prefix would hold no reason at all.
        EXPECT_GT(errors.back().size(), std::strlen(c.errorLine) + 2) << "the failure's own text is missing";
    } else {
        EXPECT_EQ(errors.back(), c.errorLine);
    }
    // The last error must also be the last thing in the log, with nothing written after it.
    EXPECT_EQ(progress.m_strLog.substr(progress.m_strLog.size() - errors.back().size()), errors.back());
    if (*c.operationAtEnd) {
        EXPECT_EQ(view.operation, c.operationAtEnd);
    }
    EXPECT_TRUE(view.texts(Kind::Information).empty());
    EXPECT_FALSE(logHas(" Site: Later"));
    EXPECT_EQ(siteFiles("/later"), laterBefore);
    // A failed update may not move the version: with the new number in place, the next mode-0 run
    // would take the site for current and skip it. The case without a version.txt has nothing to
    // compare.
    if (fs::exists(ftp.home() / "first" / "version.txt")) {
        EXPECT_EQ(readFile(ftp.home() / "first" / "version.txt"), "2.0.1");
    }
    if (c.check)
        c.check(*this, errors);
    expectRunEnded();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRunFailure,
    ::testing::Values(
        FailureCase{"no site version", [](UpdateRunFailure& t) { t.publishReleaseAndFirstSite("/first", ""); },
                    "Error: version.txt not found - unable to determine site version : 550 /first/version.txt is not retrievable.\r\n"
                    "Check the site's Path: the folder holds no version.txt.\r\n",
                    false, ""},
        FailureCase{"refused path",
                    [](UpdateRunFailure& t) {
                        t.publishPackage(releasePackage());
                        t.addSite("First", "/first", "2.0.1")->m_strPath = "/missing";
                    },
                    "Error: Unable to set FTP directory to /missing : 550 No such file or directory.\r\n"
                    "Check the site's Path in the site editor.\r\n",
                    false, ""},
        FailureCase{"unreachable server",
                    [](UpdateRunFailure& t) {
                        t.publishPackage(releasePackage());
                        // Lives until the lambda returns, so its folder is gone before the run
                        // starts and does not count as something the run left behind.
                        FtpServer gone;
                        const int port = gone.port();
                        gone.stop();
                        t.addSite("First", "/first", "2.0.1", port);
                    },
                    "Error: An error occured accessing FTP : ", true, "An error occured"},
        FailureCase{"third upload fails",
                    [](UpdateRunFailure& t) {
                        // one connection writing in place, so that the files before it arrive
                        CSiteInfo* first = t.publishReleaseAndFirstSite();
                        first->m_connections = 1;
                        first->m_safeReplace = 0;
                        // a folder in the way of the third file
                        fs::create_directories(t.ftp.home() / "first" / "gallery" / "view.php");
                    },
                    // written in place: no word that the site was left as it was
                    "Error: Ormiva update failed : Cannot send /first/gallery/view.php: 550 Is a directory.\r\n", false, "",
                    [](UpdateRunFailure& t, const std::vector<std::string>&) {
                        const Files site = t.siteFiles("/first");
                        EXPECT_EQ(site.count("gallery/thumbs/img001.jpg"), 1u);
                        EXPECT_EQ(site.count("index.php"), 1u);
                        EXPECT_EQ(site.count("js/album.js"), 0u) << "a file after the failed one arrived";
                        EXPECT_EQ(site.size(), 3u);
                    }},
        FailureCase{"small package",
                    [](UpdateRunFailure& t) {
                        // One byte below the 50000 that the usable packages reach.
                        t.publish(std::string(49999, 'x'));
                        t.addSite("First", "/first", "2.0.1");
                    },
                    "Error: Ormiva update failed : \r\nThe site was left as it was.\r\n", false, "",
                    [](UpdateRunFailure&, const std::vector<std::string>& errors) {
                        // The first error tells what was wrong with the retrieved package, the
                        // second is the run's own closing line, which carries no further reason.
                        ASSERT_EQ(errors.size(), 2u);
                        EXPECT_EQ(errors[0].rfind("Error: Invalid Ormiva binaries were retrieved from ", 0), 0u);
                    }}),
    [](const auto& info) {
        // Case names are written with blanks for reading, which GoogleTest does not allow in a
        // test name, so "refused path" becomes refused_path.
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

namespace {

// A site setting with a value the program does not know, and the error line that must name both
// the setting and its value.
struct UnknownSetting
{
    const char* name;
    // Applied to a site that is otherwise valid and reachable, so the one changed setting is the
    // sole cause of the failure.
    std::function<void(CSiteInfo&)> arrange;
    const char* errorLine;

    friend std::ostream& operator<<(std::ostream& out, const UnknownSetting& c) { return out << c.name; }
};

} // namespace

// Adds nothing but the parameter to the fixture.
class UpdateRunUnknownSetting : public UpdateRunTest, public ::testing::WithParamInterface<UnknownSetting>
{
};

// A setting this build does not know fails the site at its connect, naming it; the site is
// never reached over plain FTP instead.
TEST_P(UpdateRunUnknownSetting, FailsTheSiteWithTheSettingNamed)
{
    publishPackage(releasePackage());
    GetParam().arrange(*addSite("First", "/first", "2.0.1"));
    addSite("Later", "/later", "2.0.1");
    const Files firstBefore = siteFiles("/first");
    const Files laterBefore = siteFiles("/later");

    run(0);

    const auto errors = view.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors.back(), GetParam().errorLine);
    EXPECT_EQ(view.operation, "An error occured");
    // The site still carries the port of the fixture's plain FTP server, so a fallback to an
    // unencrypted login would show up as a USER command in its log.
    EXPECT_EQ(commandCount("USER"), 0) << "the server was reached";
    EXPECT_EQ(siteFiles("/first"), firstBefore);
    EXPECT_EQ(siteFiles("/later"), laterBefore);
    EXPECT_FALSE(logHas(" Site: Later"));
    expectRunEnded();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRunUnknownSetting,
    ::testing::Values(
        UnknownSetting{"protocol", [](CSiteInfo& s) { s.m_protocol = "gopher"; },
                       "Error: An error occured accessing FTP : Unknown protocol setting gopher for site First\r\n"},
        UnknownSetting{"encryption", [](CSiteInfo& s) { s.m_encryption = "maybe"; },
                       "Error: An error occured accessing FTP : Unknown encryption setting maybe for site First\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// One server program with the traces it leaves: how it is started, the words of the refusal before
// it is trusted, and what its log must show of a login and of an update.
struct SecurePeer
{
    const char* name;
    // Returns null when the server cannot be had and then leaves the reason in skipReason, which
    // SetUp reports.
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> make;
    const char* refusal;               // how the error line goes on before the site trusts the server
    const char* loginMark;             // what the server logs of a login; null: it logs no logins
    std::vector<const char*> logOrder; // what the server logs of the update, in this order

    friend std::ostream& operator<<(std::ostream& out, const SecurePeer& c) { return out << c.name; }
};

} // namespace

// A whole update over FTP with TLS and over SFTP, once the site trusts the server; before,
// not even the login reaches it.
class SecureUpdateRun : public ::testing::TestWithParam<SecurePeer>
{
protected:
    // skipReason is handed to make while the members are still being built, so it has to be
    // declared ahead of peer; otherwise it would be written to before it exists.
    SecureUpdateRun()
        : peer(GetParam().make(skipReason))
        , progress(view)
    {
    }

    void SetUp() override
    {
        // The skip ends SetUp and keeps GoogleTest from running the test body, which uses peer
        // without asking whether it is null.
        if (!peer)
            GTEST_SKIP() << skipReason;
    }

    // Mode 0 with default options, so there is no one to ask about trust: an unknown server means
    // a failed site.
    void run(CSiteInfo& site)
    {
        std::vector<CSiteInfo*> sites{&site};
        RunUpdate(progress, sites, 0, http.url("/ormiva"));
    }

    std::string skipReason;
    HttpServer http;
    std::unique_ptr<FtpPeer> peer;
    PrivateTempFolder temp; // after the servers, so only the run's own files land in it
    RecordingView view;
    ProgressReporter progress;
    TransferSession session;
};

// Runs the same site twice. The first run must stop at the unknown certificate or host key before
// a login; then the identity is stored in the site, and the second run must carry the whole update
// through.
TEST_P(SecureUpdateRun, UpdatesTheSiteOnceItTrustsTheServer)
{
    const GcabCabinet package = releasePackage();
    writeFile(http.root() / "ormiva" / "version.txt", kReleaseVersionFile);
    package.write(http.root() / "ormiva" / "ormiva.cab");
    peer->put("site/version.txt", "2.1.50\r\n");
    peer->put("site/t_index.php", "owner's own index template");
    // Files of the release that the site has already: their new ones take their names.
    peer->put("site/index.php", "<?php // the old front page\n");
    peer->put("site/gallery/photo.png", "old picture");
    // Taken before the refused run, so it serves twice: to show that the refusal changed nothing,
    // and as the base for the tree expected after the update.
    const Files before = filesUnder(peer->home() / "site");
    const ConnectSettings reach = peer->connectSettings();
    CSiteInfo site("Secure", "127.0.0.1", reach.port, 1, reach.user, reach.password, "site");
    site.m_protocol = textOf(reach.protocol);
    site.m_encryption = textOf(reach.encryption);

    run(site);
    const auto refused = view.texts(Kind::Error);
    ASSERT_EQ(refused.size(), 1u) << ::testing::PrintToString(refused);
    EXPECT_EQ(refused[0].rfind(std::string("Error: An error occured accessing FTP : ") + GetParam().refusal, 0), 0u)
        << refused[0];
    EXPECT_EQ(filesUnder(peer->home() / "site"), before);
    // Without a login mark in the server's log there is nothing to count, and the unchanged files
    // above have to do.
    if (GetParam().loginMark != nullptr) {
        EXPECT_EQ(occurrences(peer->log(), GetParam().loginMark), 0) << "an untrusted server saw a login";
    }

    // Trust once, as the window or the trust command does with what it showed.
    try {
        // For a server the site does not trust, identifySite throws and the exception carries the
        // identity. That is stored in the site by trustPeer, after which the same call below
        // returns normally.
        identifySite(session, site);
        ADD_FAILURE() << "an untrusted server was trusted";
    } catch (const PeerTrustError& e) {
        trustPeer(site, e.identity());
    }
    EXPECT_FALSE(site.m_tlsPin.empty() && site.m_hostKey.empty());
    // Joining the two fields gives the stored fingerprint whichever kind of server it is, as long
    // as the other field is empty: a certificate fills one, a host key the other.
    EXPECT_EQ(identifySite(session, site).fingerprint, site.m_tlsPin + site.m_hostKey);

    run(site);
    // Still the single error of the refused run, since the view was not cleared; the second run
    // added none.
    EXPECT_EQ(view.texts(Kind::Error).size(), 1u) << ::testing::PrintToString(view.texts(Kind::Error));
    EXPECT_EQ(view.texts(Kind::Information), std::vector<std::string>{"Operation completed successfully"});
    EXPECT_NE(progress.m_strLog.find("Connected successfully.\r\nFound Ormiva version 2.1.50. This version needs to "
                                     "be updated.\r\n"),
              std::string::npos)
        << progress.m_strLog;
    // The warning about a password sent in clear belongs to plain FTP and must not appear on an
    // encrypted connection.
    EXPECT_EQ(progress.m_strLog.find("Warning:"), std::string::npos);

    // Files sent as text arrive with the server's line ends (LF alone over SFTP), the rest byte for byte.
    Files expected = expectedSite(package, before);
    for (const auto& [path, data] : package.files()) {
        // Three conditions have to meet: the name is one sent as text, the file is expected on the
        // site, and its content is the release's. The owner's own t_index.php fails the last one
        // and is expected exactly as it was.
        if (isAscii(path) && expected.count(path) != 0 && expected[path] == data)
            expected[path] = peer->storedText(toCrlf(data));
    }
    // Not taken from the loop above, since its content comes from kCustomCss and not from the
    // package, but it is sent as text too and so has its line ends converted.
    expected["custom.css"] = peer->storedText(toCrlf(kCustomCss));
    Files actual = filesUnder(peer->home() / "site");
    expectManifest(actual, expected);
    EXPECT_EQ(actual, expected);

    const std::string log = peer->log();
    if (GetParam().loginMark != nullptr) {
        EXPECT_EQ(occurrences(log, GetParam().loginMark), 4) << "four connections at once, by default";
    }
    // Each search starts where the one before it matched, so an entry that stands just ahead of
    // its predecessor in the log does not count and the order is checked along with the presence.
    std::size_t at = 0;
    for (const char* entry : GetParam().logOrder) {
        at = log.find(entry, at);
        ASSERT_NE(at, std::string::npos) << entry << " in order in " << log;
    }
    EXPECT_FALSE(view.busy);
    EXPECT_EQ(progress.m_nBusy, 0);
    EXPECT_TRUE(temp.entries().empty()) << ::testing::PrintToString(temp.entries());
}

// Trusted once inside the run, when asked: the login that follows the answer goes through, in
// an update and in a check, for one site and for two of the same server at once (each asked for
// itself), and with explicit-if-available too; the server's fingerprint lands in each site.
TEST_P(SecureUpdateRun, GoesOnWithTheServerTrustedWhenAsked)
{
    const GcabCabinet package = releasePackage();
    writeFile(http.root() / "ormiva" / "version.txt", kReleaseVersionFile);
    package.write(http.root() / "ormiva" / "ormiva.cab");
    const ConnectSettings reach = peer->connectSettings();
    // One of the two is empty depending on the kind of server, so the joined text is the
    // fingerprint to expect.
    const std::string real = reach.tlsPin + reach.hostKey;
    struct Case
    {
        const char* what;
        bool check;
        int sites;
        // How many sites the run may work on at once; with 4 allowed and two sites given, both can
        // be in progress together.
        int sitesAtOnce;
        const char* encryption = nullptr; // over FTP, in place of the server's own
    };
    for (const Case& c : {Case{"update", false, 1, 1}, Case{"check", true, 1, 1},
                          Case{"update, two sites at once", false, 2, 4},
                          Case{"update, explicit-if-available", false, 1, 1, "explicit-if-available"}}) {
        // explicit-if-available makes sense just for an FTP server that offers explicit TLS, so
        // the implicit and the SFTP server leave this case out.
        if (c.encryption != nullptr && (reach.protocol != ConnectSettings::Protocol::Ftp
                                        || reach.encryption != ConnectSettings::Encryption::Explicit))
            continue;
        SCOPED_TRACE(c.what);
        // A new view, log and set of sites for each case: the site objects start without a stored
        // fingerprint, so the question of trust comes up again.
        RecordingView caseView;
        ProgressReporter caseProgress(caseView);
        std::vector<std::unique_ptr<CSiteInfo>> owned;
        std::vector<CSiteInfo*> sites;
        for (int i = 0; i < c.sites; ++i) {
            const std::string folder = std::string("site") + std::to_string(i);
            // The cases reuse the same folders. Writing the old version again undoes the update of
            // an earlier case, which would otherwise leave the site current and nothing to do.
            peer->put(folder + "/version.txt", "2.1.50\r\n");
            owned.push_back(std::make_unique<CSiteInfo>("Secure" + std::to_string(i), "127.0.0.1", reach.port, 1,
                                                        reach.user, reach.password, folder));
            owned.back()->m_protocol = textOf(reach.protocol);
            owned.back()->m_encryption = c.encryption != nullptr ? c.encryption : textOf(reach.encryption);
            sites.push_back(owned.back().get());
        }
        int asked = 0;
        RunOptions options;
        options.sitesAtOnce = c.sitesAtOnce;
        // Stands in for the user: it checks that the fingerprint shown is the server's real one
        // and answers yes, upon which the run goes on with the login.
        options.askTrust = [&](const CSiteInfo&, const PeerTrustError& e) {
            ++asked;
            EXPECT_EQ(e.identity().fingerprint, real);
            return true;
        };
        const RunResult result = c.check ? checkSites(caseProgress, sites, http.url("/ormiva"), options)
                                         : RunUpdate(caseProgress, sites, 0, http.url("/ormiva"), options);

        // Two sites on one server mean two questions, because the answer is stored in the site and
        // not kept for the server.
        EXPECT_EQ(asked, c.sites);
        EXPECT_TRUE(caseView.texts(Kind::Error).empty()) << caseProgress.m_strLog;
        ASSERT_EQ(result.sites.size(), sites.size());
        for (int i = 0; i < c.sites; ++i) {
            EXPECT_EQ(result.sites[i].state, c.check ? SiteState::NeedsUpdate : SiteState::Updated) << i;
            EXPECT_EQ(sites[i]->m_tlsPin + sites[i]->m_hostKey, real) << "the trust given was not stored in the site";
            // A check gives trust and reads the version but must leave the file alone, down to its
            // line end; an update replaces it with the latest version.
            EXPECT_EQ(readFile(peer->home() / sites[i]->m_strPath / "version.txt"), c.check ? "2.1.50\r\n" : kLatest);
        }
        EXPECT_NE(caseProgress.m_strLog.find("Trusted for this site: "), std::string::npos) << caseProgress.m_strLog;
        EXPECT_EQ(caseProgress.m_nBusy, 0);
    }
    EXPECT_TRUE(temp.entries().empty()) << ::testing::PrintToString(temp.entries());
}

// The four TLS entries expect the same refusal because it comes from the client's own check of the
// certificate and not from the server. The log entries differ, since each server program words its
// log in its own way.
INSTANTIATE_TEST_SUITE_P(
    Peers, SecureUpdateRun,
    ::testing::Values(
        SecurePeer{"ftps_explicit",
                   [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                       return VsftpdPeer::start(skipReason, {ConnectSettings::Encryption::Explicit, nullptr});
                   },
                   "The certificate of 127.0.0.1 is not trusted: SSL certificate problem: self-signed certificate",
                   "\"USER ",
                   {"\"AUTH TLS\"", "\"USER ", "\"PASS <password>\"", "\"PBSZ 0\"", "\"PROT P\"", "OK UPLOAD"}},
        SecurePeer{"ftps_implicit",
                   [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                       return VsftpdPeer::start(skipReason, {ConnectSettings::Encryption::Implicit, nullptr});
                   },
                   "The certificate of 127.0.0.1 is not trusted: SSL certificate problem: self-signed certificate",
                   "\"USER ", {"\"USER ", "\"PASS <password>\"", "\"PBSZ 0\"", "\"PROT P\"", "OK UPLOAD"}},
        // Pure-FTPd logs its sessions only to syslog: its transfer log shows what arrived.
        SecurePeer{"pureftpd_explicit",
                   [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                       return PureFtpdPeer::start(skipReason, {.tls = ConnectSettings::Encryption::Explicit});
                   },
                   "The certificate of 127.0.0.1 is not trusted: SSL certificate problem: self-signed certificate",
                   nullptr, {"]created "}},
        SecurePeer{"proftpd_explicit",
                   [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                       return ProftpdPeer::start(skipReason, {.tls = ConnectSettings::Encryption::Explicit});
                   },
                   "The certificate of 127.0.0.1 is not trusted: SSL certificate problem: self-signed certificate",
                   "\"USER ", {"\"AUTH TLS\"", "\"USER ", "\"PASS (hidden)\" 230", "\"PBSZ 0\"", "\"PROT P\"",
                               "\"STOR "}},
        SecurePeer{"sftp",
                   [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return SshdPeer::start(skipReason); },
                   "The host key of 127.0.0.1 is not known yet: ED25519 key SHA256:", "password for",
                   {"Accepted password for"}}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// A cabinet file taken as the release package, and whether the run must install it or fail without
// touching the site.
struct RealPackage
{
    const char* file;
    bool succeeds;
    // Left empty for a cabinet that must fail, since nothing of it may arrive.
    std::map<std::string, std::size_t> uploaded; // path under the site: size

    friend std::ostream& operator<<(std::ostream& out, const RealPackage& c) { return out << c.file; }
};

} // namespace

// Adds nothing but the parameter to the fixture.
class UpdateRunRealCabinet : public UpdateRunTest, public ::testing::WithParamInterface<RealPackage>
{
};

// Covers both outcomes with one body: a good cabinet must arrive with the listed names and sizes,
// a bad one must leave the version where it was. In either case nothing may appear outside the
// site's folder.
TEST_P(UpdateRunRealCabinet, InstallsOrFailsCleanly)
{
    UPORMIVA_SHARED_CABINETS(dir);
    const RealPackage& c = GetParam();
    // Brought up to the size of a usable package, so that a short cabinet is judged by its
    // contents and not by its length.
    publish(readPadded(fs::path(dir) / c.file));
    // The site lies two levels down, so that a name climbing out of it would show.
    addSite("Real", "/outer/site", "1.0.0");

    EXPECT_EQ(run(0), c.succeeds ? RunOutcome::Completed : RunOutcome::Failed);

    const Files site = siteFiles("/outer/site");
    if (c.succeeds) {
        EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
        EXPECT_EQ(view.texts(Kind::Information), std::vector<std::string>{"Operation completed successfully"});
        // For dir.cab that makes five files: plain.c, the nested 4.c and the three the update
        // itself leaves on the site.
        EXPECT_EQ(site.size(), c.uploaded.size() + 3) << "besides custom.css, version.txt and the manifest";
        for (const auto& [path, size] : c.uploaded) {
            ASSERT_EQ(site.count(path), 1u) << path;
            EXPECT_EQ(site.at(path).size(), size) << path;
        }
        EXPECT_EQ(site.at("version.txt"), kLatest);
    } else {
        const auto errors = view.texts(Kind::Error);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), "Error: Ormiva update failed : \r\nThe site was left as it was.\r\n");
        EXPECT_EQ(site.at("version.txt"), "1.0.0");
    }
    // Nothing lands beside the site or above it.
    std::vector<std::string> top, outer;
    // Listing both levels above the site shows an entry written one or two folders too high, which
    // the listing of the site itself would miss.
    for (const auto& e : fs::directory_iterator(ftp.home()))
        top.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(ftp.home() / "outer"))
        outer.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"outer"});
    EXPECT_EQ(outer, std::vector<std::string>{"site"});
    expectRunEnded();
}

// The first two cabinets must install; the entry 1/2/3/4.c also needs folders made that the site
// does not have. The other seven must fail, and all with the same closing error line.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, UpdateRunRealCabinet,
    ::testing::Values(
        RealPackage{"mszip_lzx_qtm.cab", true, {{"mszip.txt", 57}, {"lzx.txt", 187}, {"qtm.txt", 59}}},
        RealPackage{"dir.cab", true, {{"plain.c", 77}, {"1/2/3/4.c", 74}}},
        RealPackage{"dirwalk-vulns.cab", false, {}},
        RealPackage{"bad_signature.cab", false, {}},
        RealPackage{"partial_shortfile1.cab", false, {}},
        RealPackage{"cve-2010-2800-mszip-infinite-loop.cab", false, {}},
        RealPackage{"cve-2014-9732-folders-segfault.cab", false, {}},
        RealPackage{"cve-2015-4471-lzx-under-read.cab", false, {}},
        RealPackage{"split-1.cab", false, {}}),
    [](const auto& info) { return asTestName(info.param.file); });

namespace {

// A place where the run has to wait on a server, reached by a different setup each time, with the
// traces a cancel must leave there.
struct WaitCase
{
    const char* name;
    // Publishes a release and adds the site Old; answers the release folder address to use.
    std::function<std::string(UpdateRunTest&, const SilentListener&, const HttpServer& crawling)> arrange;
    // Compared as a prefix, because the operation shown may go on with an address or a path.
    const char* waitingAt; // the operation shown while the run waits
    // What the log must end with: the last line written before the wait, then the cancel line. It
    // shows that the run got no further than the wait.
    std::string logEnd;

    friend std::ostream& operator<<(std::ostream& out, const WaitCase& c) { return out << c.name; }
};

// Begins with two line breaks of its own, so in the cases it follows a line that is already
// closed.
const std::string kCanceledLine = "\r\n\r\n--- Operation canceled ---\r\n";

} // namespace

// Shares one slow HTTP server among its cases. The server that never answers is made anew in the
// test body.
class UpdateRunWait : public UpdateRunTest, public ::testing::WithParamInterface<WaitCase>
{
public:
    // Made before any test's private temporary folder, so that only the run's files land there.
    static void SetUpTestSuite()
    {
        // Twenty bytes and then a second's pause: a package of 50000 bytes would take 2500
        // seconds, some 42 minutes, so a run that comes back soon can have ended just through the
        // cancel.
        HttpServer::Options slow;
        slow.chunk = 20;
        slow.delaySeconds = 1.0;
        s_crawling = std::make_unique<HttpServer>(slow);
    }
    static void TearDownTestSuite() { s_crawling.reset(); }

    static std::unique_ptr<HttpServer> s_crawling;
};

std::unique_ptr<HttpServer> UpdateRunWait::s_crawling;

// Cancel pressed while the run waits for a server that says nothing, or for a package that comes
// at 20 bytes a second, ends the run at once, as a Cancel before a site does.
TEST_P(UpdateRunWait, CancelEndsTheWaitAndTheRun)
{
    const WaitCase& c = GetParam();
    SilentListener silent;
    // An empty answer means the fixture's own release folder, as runWith takes it.
    const std::string release = c.arrange(*this, silent, *s_crawling);
    const Files before = siteFiles("/old");
    int pumpsWhileWaiting = 0;
    // The count runs while the awaited operation is shown and cancels at the fifth pump. The first
    // belongs to the text itself, so at least four must come from the transfer; one that waited
    // without pumping would never see the cancel.
    view.onPump = [&] {
        // The first pump comes with the operation's own text; later ones from the waiting transfer.
        if (view.operation.rfind(c.waitingAt, 0) == 0 && ++pumpsWhileWaiting == 5)
            progress.m_bCancel = true;
    };

    EXPECT_EQ(run(0, release), RunOutcome::Canceled);

    EXPECT_GE(pumpsWhileWaiting, 5);
    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    // A cancel during a wait is announced, unlike one in the middle of an upload.
    EXPECT_EQ(view.texts(Kind::Information), std::vector<std::string>{"Operation canceled"});
    // The smaller of the two lengths keeps the start position from wrapping below zero; a log that
    // is too short is then compared whole and shown in the message.
    EXPECT_EQ(progress.m_strLog.substr(progress.m_strLog.size() - std::min(progress.m_strLog.size(), c.logEnd.size())),
              c.logEnd);
    EXPECT_EQ(siteFiles("/old"), before);
    expectRunEnded();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRunWait,
    ::testing::Values(
        WaitCase{"a release folder that never answers",
                 [](UpdateRunTest& t, const SilentListener& silent, const HttpServer&) {
                     // Nothing is published, as the run never gets past asking for the version.
                     // The site is there to show that it stays untouched.
                     t.addSite("Old", "/old", "2.1.1");
                     return "http://127.0.0.1:" + std::to_string(silent.port()) + "/ormiva";
                 },
                 "Obtaining latest available Ormiva version from ", "/ormiva...\r\n" + kCanceledLine},
        WaitCase{"a site's server that never answers",
                 [](UpdateRunTest& t, const SilentListener& silent, const HttpServer&) {
                     t.publishPackage(releasePackage());
                     // The release comes from the fixture's fast server and just the site's port
                     // leads to the silent listener, so the wait falls on the connection to the
                     // site.
                     t.addSite("Old", "/old", "2.1.1", silent.port());
                     return std::string();
                 },
                 "Connecting to 127.0.0.1", "=============================================\r\n" + kCanceledLine},
        WaitCase{"a package that comes at 20 bytes a second",
                 [](UpdateRunTest& t, const SilentListener&, const HttpServer& crawling) {
                     // The release goes to the slow server in place of the fixture's own. Its
                     // version.txt has 23 bytes and so needs two chunks, which lets the run reach
                     // the package soon; the package is what it then waits for.
                     TempDir dir;
                     releasePackage().write(dir / "ormiva.cab");
                     writeFile(crawling.root() / "ormiva" / "ormiva.cab", readFile(dir / "ormiva.cab"));
                     writeFile(crawling.root() / "ormiva" / "version.txt", kReleaseVersionFile);
                     t.addSite("Old", "/old", "2.1.1");
                     return crawling.url("/ormiva");
                 },
                 "Downloading latest Ormiva code", "Downloading latest Ormiva code...\r\n" + kCanceledLine}),
    [](const auto& info) { return asTestName(info.param.name); });

// With no usable temporary folder the files go to the current folder under names of their own:
// the package and the extraction file no longer share one. A current folder that cannot take
// them says why.
TEST_F(UpdateRunTest, WithoutATemporaryFolderTheCurrentFolderServes)
{
    const GcabCabinet package = releasePackage();
    publishPackage(package);
    addSite("Old", "/old", "2.1.1");
    const Files before = siteFiles("/old");
    TempDir work;
    // Points the temporary folder at a path that does not exist, so the run has to fall back on
    // the current folder.
    ScopedEnvironment noTemporaryFolder("TMPDIR", (work / "missing").string());
    {
        // Set back at the end of the block, so the second part can choose another current folder.
        ScopedCurrentDir cwd(work.path());
        EXPECT_EQ(run(0), RunOutcome::Completed);
        EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
        expectSameTree(siteFiles("/old"), expectedSite(package, before));
        EXPECT_TRUE(fs::is_empty(work.path())) << "both files went with the run";
    }
    {
        // The process enters the folder and the folder is then removed beneath it. A file can no
        // longer be created there, and the system's reason, no such file or directory, must reach
        // the error text.
        fs::create_directories(work / "gone");
        ScopedCurrentDir cwd(work / "gone");
        fs::remove(work / "gone");
        // The run above left the site at the latest version. With the old version put back, the
        // site needs the release again, and the run goes on to the step that must fail.
        writeFile(ftp.home() / "old" / "version.txt", "2.1.1");
        EXPECT_EQ(run(0), RunOutcome::Failed);
        const auto errors = view.texts(Kind::Error);
        // Two errors from the second run alone, since the first was checked to have none: first
        // the cause, then the closing line.
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0].rfind("Error: Unable to get current Ormiva version from " + releaseUrl() + " : Cannot create ormv_", 0), 0u)
            << errors[0];
        EXPECT_NE(errors[0].find(": No such file or directory\r\n"), std::string::npos) << errors[0];
        EXPECT_EQ(errors[1], "Error: Ormiva update failed : \r\nThe site was left as it was.\r\n");
    }
}

namespace {

// A build above 57, so a site that was brought to 2.1.57 needs an update again in mode 0.
constexpr const char* kNextVersionFile = "2.1.58\r\n";

// The release after releasePackage(): index.php changed, a new picture, the rest as it was.
GcabCabinet nextPackage()
{
    // Copies the release file by file, so one changed and one added file are the whole difference.
    // The log then counts 13 files where it counted 12 for the first release.
    const GcabCabinet release = releasePackage();
    GcabCabinet next;
    for (const auto& [path, data] : release.files())
        next.add(path, path == "index.php" ? "<?php\ninclude 'gallery/view.php'; // 2.1.58\n?>\n" : data);
    next.add("gallery/new.jpg", randomBytes(3000, 9));
    return next;
}

// The arguments of every command of that verb in a pyftpdlib protocol log.
std::set<std::string> argumentsOf(const std::string& log, const std::string& verb)
{
    // A set drops repeats, so it answers which paths were named; tests that need to know how often
    // use occurrences. The blank in the mark keeps a longer verb with the same beginning from
    // matching.
    std::set<std::string> found;
    const std::string mark = "<- " + verb + " ";
    for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const std::size_t from = at + mark.size();
        found.insert(log.substr(from, log.find('\n', from) - from));
    }
    return found;
}

} // namespace

// Updates of a site that upormiva installed, which holds the manifest of its files.
class IncrementalUpdate : public UpdateRunTest
{
public:
    // A site at an old build, installed from releasePackage() by a first update.
    CSiteInfo* installedSite(const std::string& path, int safeReplace = 1)
    {
        // Publishes 2.1.57 each time, so a newer release left by an earlier case is replaced
        // before the first install.
        publishPackage(releasePackage());
        CSiteInfo* site = addSite("Album " + path, path, "2.1.50");
        site->m_safeReplace = safeReplace;
        // Just this site is passed and not sites(), so folders installed for earlier cases are
        // left out of the run.
        EXPECT_EQ(RunUpdate(progress, {site}, 0, releaseUrl()).outcome, RunOutcome::Completed);
        EXPECT_TRUE(logHas(std::string("Sent 12 files, 0 unchanged.\r\n")
                           + (safeReplace == 0 ? "With SafeReplace=0 the site is written in place: the release it "
                                                 "replaced is not kept.\r\n"
                                               : "")
                           + "Done. Updating version information.\r\n"))
            << "a site without a manifest gets every file";
        // Emptied so that the counts a test looks for afterwards come from its own update and not
        // from this install.
        progress.m_strLog.clear();
        return site;
    }

    // The server's protocol log from here on.
    std::string logFrom(std::size_t start) const { return readFile(ftp.logPath()).substr(start); }
    // Taken before a run and given to logFrom after it, this leaves out the commands of the first
    // install, which stand in the same log.
    std::size_t logSize() const { return readFile(ftp.logPath()).size(); }
};

// Only what changed in the release or on the server goes up; the templates stay the owner's.
TEST_F(IncrementalUpdate, SendsOnlyWhatChangedInTheReleaseOrOnTheSite)
{
    CSiteInfo* site = installedSite("/album");
    const fs::path folder = ftp.home() / "album";
    // The owner changes one file and deletes another.
    writeFile(folder / "gallery" / "view.php", "<?php // the owner's own viewer\n");
    // Sets the edited file an hour before index.php. A changed time must count even when it makes
    // the file look older than the last update.
    fs::last_write_time(folder / "gallery" / "view.php", fs::last_write_time(folder / "index.php") - std::chrono::hours(1));
    fs::remove(folder / "css" / "album.css");
    const Files before = siteFiles("/album");
    const GcabCabinet next = nextPackage();
    publishPackage(next, kNextVersionFile);
    const std::size_t start = logSize();
    // The texts checked below must come from this run; the install before it showed an upload for
    // files that are now skipped.
    view.events.clear();

    EXPECT_EQ(RunUpdate(progress, {site}, 0, releaseUrl()).outcome, RunOutcome::Completed);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    const std::string log = logFrom(start);
    // Four different reasons to send a file: deleted on the site, new in the release, edited on
    // the site and changed in the release.
    const std::set<std::string> sent = {"/album/css/album.css", "/album/gallery/new.jpg", "/album/gallery/view.php",
                                        "/album/index.php"};
    // Files go up under a name of their own and are then renamed, so the targets of the rename
    // commands tell which files were really replaced or added.
    std::set<std::string> renamed = argumentsOf(log, "RNTO");
    // erase returns how many entries it took out, so this checks that the manifest was renamed
    // into place and removes it from the set in one step.
    EXPECT_EQ(renamed.erase("/album/.htupormiva-manifest"), 1u);
    EXPECT_EQ(renamed.erase("/album/version.txt"), 1u);
    // The old release kept, and its map over the one before.
    std::erase_if(renamed, [](const std::string& name) { return isKeptName(name) || name == "/album/.htupormiva-previous"; });
    EXPECT_EQ(renamed, sent);
    // The operation line names the files sent, and a kept one only while nothing is being sent.
    for (const std::string& text : view.texts(Kind::Operation)) {
        const std::size_t arrow = text.find(" => ");
        if (text.rfind("Uploading ", 0) == 0 && arrow != std::string::npos) {
            // For "Uploading index.php => /album/index.php " the path begins four characters after
            // the arrow's blank, and the 5 takes off those four and the blank at the end, which
            // leaves /album/index.php.
            EXPECT_EQ(sent.count(text.substr(arrow + 4, text.size() - arrow - 5)), 1u) << text;
        }
        if (text.rfind("Skipping ", 0) == 0) {
            EXPECT_EQ(sent.count(text.substr(9)), 0u) << text;
        }
    }
    // The manifest goes once, with no wait for the server's clock.
    EXPECT_EQ(occurrences(log, "<- RNTO /album/.htupormiva-manifest"), 1) << log;
    EXPECT_EQ(occurrences(log, "<- STOR "), 4 + 3 + 1 + 1)
        << "the four files, the journal, the map of the old release, the manifest, version.txt and the site's "
           "lock\n"
        << log;
    EXPECT_EQ(occurrences(log, "<- STOR /album/.htupormiva-lock/owner"), 1);
    EXPECT_GT(occurrences(log, "<- MLSD "), 0);
    // What the listings named is not asked again: a folder that holds files is not made, a target
    // there is not sized, nor is the map; nor is a target they do not name, since an MLSD listing
    // would have named it (the map still says it was added).
    EXPECT_EQ(occurrences(log, "<- MKD /album/gallery\n"), 0) << log;
    const std::set<std::string> sized = argumentsOf(log, "SIZE");
    for (const char* listed : {"/album/index.php", "/album/gallery/view.php"})
        EXPECT_EQ(sized.count(listed), 0u) << listed << "\n" << log;
    EXPECT_EQ(occurrences(log, "<- SIZE /album/.htupormiva-previous\n"), 1) << "only the read's own\n" << log;
    EXPECT_EQ(occurrences(log, "<- SIZE /album/.htupormiva-journal\n"), 0) << log;
    for (const char* absent : {"/album/css/album.css", "/album/gallery/new.jpg"})
        EXPECT_EQ(sized.count(absent), 0u) << absent << "\n" << log;
    // The map still tells the replaced files from the added ones.
    const std::string map = readFile(folder / ".htupormiva-previous");
    for (const char* replaced : {" index.php\n", " gallery/view.php\n", " .htupormiva-manifest\n", " version.txt\n"})
        EXPECT_NE(map.find(replaced), std::string::npos) << replaced << "\n" << map;
    // Both searches go back from the file's name. They meet at the same position just when the
    // line holding the name begins with "added"; if it began otherwise, the last line break would
    // lie further on than the last "added".
    for (const char* added : {" css/album.css\n", " gallery/new.jpg\n"})
        EXPECT_EQ(map.rfind("\nadded ", map.find(added)), map.rfind('\n', map.find(added))) << added << "\n" << map;
    EXPECT_TRUE(logHas("Sent 4 files, 9 unchanged.\r\nDone. Updating version information.\r\n")) << progress.m_strLog;
    Files expected = expectedSite(next, before);
    // expectedSite describes a site at the first release's version, so the number is set to the
    // one published here.
    expected["version.txt"] = "2.1.58";
    expectSameTree(siteFiles("/album"), expected);
    EXPECT_TRUE(temp.entries().empty()) << ::testing::PrintToString(temp.entries());
}

// A manifest that cannot be used, or an update --always, sends every file and writes a fresh
// manifest; an intact one of a site that nobody touched sends none.
TEST_F(IncrementalUpdate, AManifestOutOfFormOrAnAlwaysUpdateSendsEverything)
{
    // spoil damages the manifest that the first install left, and counts is what the next update
    // must log.
    struct Case
    {
        std::string why;
        int mode;
        std::function<void(const fs::path& manifest)> spoil;
        const char* counts;
        int safeReplace = 1;
    };
    // The counts add up to the 12 files of the release in each case. An intact manifest lets all
    // of them be passed over; a useless one or mode 1 sends 10, and two stay unchanged even then.
    const std::vector<Case> cases = {
        {"intact", 0, [](const fs::path&) {}, "Sent 0 files, 12 unchanged."},
        {"written in place", 0, [](const fs::path&) {}, "Sent 0 files, 12 unchanged.", 0},
        {"truncated", 0,
         [](const fs::path& manifest) { fs::resize_file(manifest, fs::file_size(manifest) / 2); },
         "Sent 10 files, 2 unchanged."},
        {"garbage", 0, [](const fs::path& manifest) { writeFile(manifest, randomBytes(5000, 4)); },
         "Sent 10 files, 2 unchanged."},
        {"another format", 0,
         [](const fs::path& manifest) {
             std::string text = readFile(manifest);
             // Swaps the first line for another format number and keeps everything from the first
             // line end on, so the entries are good and just the format speaks against them.
             writeFile(manifest, "upormiva manifest 9" + text.substr(text.find('\n')));
         },
         "Sent 10 files, 2 unchanged."},
        {"missing", 0, [](const fs::path& manifest) { fs::remove(manifest); }, "Sent 10 files, 2 unchanged."},
        {"always", 1, [](const fs::path&) {}, "Sent 10 files, 2 unchanged."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.why);
        const std::string path = "/site" + std::to_string(i);
        // A folder of its own for each case, so no manifest of an earlier case is in the way.
        CSiteInfo* site = installedSite(path, c.safeReplace);
        c.spoil(ftp.home() / path.substr(1) / ".htupormiva-manifest");
        const Files before = siteFiles(path);
        // The same package under a higher version: mode 0 sees a need to update although no file
        // differs, so a file that is sent is sent because of the manifest or the mode.
        publishPackage(releasePackage(), kNextVersionFile);

        EXPECT_EQ(RunUpdate(progress, {site}, c.mode, releaseUrl()).outcome, RunOutcome::Completed);

        EXPECT_TRUE(logHas(std::string(c.counts) + "\r\n")) << progress.m_strLog;
        Files expected = expectedSite(releasePackage(), before);
        expected["version.txt"] = "2.1.58";
        expectSameTree(siteFiles(path), expected);
        progress.m_strLog.clear();
    }
    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
}

// A Cancel while unchanged files are passed over ends the run before anything is sent: the site
// keeps its old files, manifest and version.txt.
TEST_F(IncrementalUpdate, CancelWhileFilesAreSkippedLeavesTheSiteAsItWas)
{
    CSiteInfo* site = installedSite("/album");
    const Files before = siteFiles("/album");
    publishPackage(releasePackage(), kNextVersionFile);
    // Set after the first install, which has to run to its end for a manifest to exist. A skipped
    // file is the trigger, so the cancel arrives before anything has to be sent.
    view.onOperation = [&](const std::string& text) {
        if (text.rfind("Skipping ", 0) == 0)
            progress.m_bCancel = true;
    };

    EXPECT_EQ(RunUpdate(progress, {site}, 0, releaseUrl()).outcome, RunOutcome::Canceled);

    EXPECT_EQ(siteFiles("/album"), before);
    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    EXPECT_TRUE(temp.entries().empty()) << ::testing::PrintToString(temp.entries());
}

namespace {

// A server program to update over. Whether it can list folder entries with their times is asked of
// the peer itself in the test.
struct ListingPeer
{
    const char* name;
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> make;

    friend std::ostream& operator<<(std::ostream& out, const ListingPeer& c) { return out << c.name; }
};

} // namespace

// Over SFTP, and on servers whose FEAT names MLST (Pure-FTPd, ProFTPD), the folder listings let an
// update send only what changed; vsftpd, whose FEAT names no MLST, gets every file each time, and
// a manifest all the same.
class IncrementalUpdateOverPeers : public ::testing::TestWithParam<ListingPeer>
{
protected:
    // Needs skipReason declared ahead of peer, because make writes to it while the members are
    // still being built.
    IncrementalUpdateOverPeers()
        : peer(GetParam().make(skipReason))
        , progress(view)
    {
    }

    void SetUp() override
    {
        // Keeps the test body from running with a null peer.
        if (!peer)
            GTEST_SKIP() << skipReason;
    }

    // Called twice in the test, first with the release and then with its successor, which takes
    // over the same two names.
    void publish(const GcabCabinet& package, const std::string& versionFile)
    {
        writeFile(http.root() / "ormiva" / "version.txt", versionFile);
        package.write(http.root() / "ormiva" / "ormiva.cab");
    }

    std::string skipReason;
    HttpServer http;
    std::unique_ptr<FtpPeer> peer;
    PrivateTempFolder temp;
    RecordingView view;
    ProgressReporter progress;
};

TEST_P(IncrementalUpdateOverPeers, SendsWhatChangedWhereTheServerListsTimes)
{
    peer->put("site/version.txt", "2.1.50");
    const ConnectSettings reach = peer->connectSettings();
    CSiteInfo site("Album", "127.0.0.1", reach.port, 1, reach.user, reach.password, "site");
    site.m_protocol = textOf(reach.protocol);
    site.m_encryption = textOf(reach.encryption);
    TransferSession session;
    // Trust has to be settled before the first update: these runs ask no one, so an encrypted
    // server that is not yet trusted would fail the site.
    try {
        identifySite(session, site);
    } catch (const PeerTrustError& e) {
        trustPeer(site, e.identity());
    } catch (const std::exception&) {
        // Plain FTP shows no certificate: nothing to trust.
    }
    publish(releasePackage(), kReleaseVersionFile);
    // An assertion that ends the test, because the second update proves nothing without the
    // manifest the first one leaves.
    ASSERT_EQ(RunUpdate(progress, {&site}, 0, http.url("/ormiva")).outcome, RunOutcome::Completed);
    EXPECT_NE(progress.m_strLog.find("Sent 12 files, 0 unchanged.\r\n"), std::string::npos) << progress.m_strLog;
    progress.m_strLog.clear();
    const Files before = filesUnder(peer->home() / "site");
    const GcabCabinet next = nextPackage();
    publish(next, kNextVersionFile);

    ASSERT_EQ(RunUpdate(progress, {&site}, 0, http.url("/ormiva")).outcome, RunOutcome::Completed);

    // The second release has 13 files by the log's count. With listings just index.php and the new
    // picture go up, 2 and 11; without them 11 are sent and 2 stay.
    const char* counts = peer->listsFolderEntries() ? "Sent 2 files, 11 unchanged.\r\n" : "Sent 11 files, 2 unchanged.\r\n";
    EXPECT_NE(progress.m_strLog.find(counts), std::string::npos) << progress.m_strLog;
    Files expected = expectedSite(next, before);
    expected["version.txt"] = "2.1.58";
    expectSameTree(filesUnder(peer->home() / "site"), expected);
    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
}

// Pure-FTPd and ProFTPD stand here both in clear and with TLS, and the expected counts are the
// same for both, since they depend on the listings alone.
INSTANTIATE_TEST_SUITE_P(
    Peers, IncrementalUpdateOverPeers,
    ::testing::Values(ListingPeer{"vsftpd",
                                  [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                                      return VsftpdPeer::start(skipReason);
                                  }},
                      ListingPeer{"pureftpd",
                                  [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                                      return PureFtpdPeer::start(skipReason);
                                  }},
                      ListingPeer{"pureftpd_explicit_tls",
                                  [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                                      return PureFtpdPeer::start(skipReason,
                                                                 {.tls = ConnectSettings::Encryption::Explicit});
                                  }},
                      ListingPeer{"proftpd",
                                  [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                                      return ProftpdPeer::start(skipReason);
                                  }},
                      ListingPeer{"proftpd_explicit_tls",
                                  [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                                      return ProftpdPeer::start(skipReason,
                                                                {.tls = ConnectSettings::Encryption::Explicit});
                                  }},
                      ListingPeer{"sftp",
                                  [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                                      return SshdPeer::start(skipReason);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// The same bytes but one, so the size stays.
std::string sameSizeEdit(const fs::path& file)
{
    // The first byte becomes X, or Y where it was X already, so the result differs from the file
    // whatever it held. The file must not be empty.
    std::string bytes = readFile(file);
    bytes[0] = bytes[0] == 'X' ? 'Y' : 'X';
    return bytes;
}

} // namespace

// An edit that keeps a file's size, made a second after an update ended, is seen by the next
// one: the manifest trusts only the time to the second the server gave once the update ended.
TEST_F(IncrementalUpdate, ASameSizeEditASecondAfterAnUpdateIsSent)
{
    CSiteInfo* site = installedSite("/album");
    const fs::path folder = ftp.home() / "album";
    const std::string edited = sameSizeEdit(folder / "index.php");
    // Noted before the file is rewritten, because the edit below must lie exactly one second after
    // the time the update left on it.
    const auto arrived = fs::last_write_time(folder / "index.php");
    writeFile(folder / "index.php", edited);
    fs::last_write_time(folder / "index.php", arrived + std::chrono::seconds(1));
    // Puts the site behind the release again, so that mode 0 goes on to compare files. The release
    // has not changed, which leaves the edit as the one reason to send anything.
    writeFile(folder / "version.txt", "2.1.50");
    const std::size_t start = logSize();

    EXPECT_EQ(RunUpdate(progress, {site}, 0, releaseUrl()).outcome, RunOutcome::Completed);

    std::set<std::string> renamed = argumentsOf(logFrom(start), "RNTO");
    renamed.erase("/album/.htupormiva-manifest");
    renamed.erase("/album/version.txt");
    // The old release kept, and its map over the one before.
    std::erase_if(renamed, [](const std::string& name) { return isKeptName(name) || name == "/album/.htupormiva-previous"; });
    EXPECT_EQ(renamed, std::set<std::string>{"/album/index.php"});
    EXPECT_TRUE(logHas("Sent 1 file, 11 unchanged.\r\n")) << progress.m_strLog;
    // The release's own index.php has taken the place of the edited one.
    EXPECT_NE(readFile(folder / "index.php"), edited);
}

// Over SFTP a directory read words times to the minute; an edit within that minute that keeps
// the size is seen all the same, by a stat of each file to the second.
TEST(SftpIncrementalUpdate, ASameSizeEditWithinTheListingsMinuteIsSent)
{
    // Stands without a fixture, since it needs the SFTP server and no other, and so repeats the
    // setup of server, release and site here.
    std::string skipReason;
    const std::unique_ptr<SshdPeer> peer = SshdPeer::start(skipReason);
    if (!peer) {
        // In a CI run a missing server is a failure, so that the test cannot drop out unnoticed;
        // elsewhere it is skipped with the reason.
        if (runningUnderCi())
            FAIL() << skipReason;
        GTEST_SKIP() << skipReason;
    }
    HttpServer http;
    writeFile(http.root() / "ormiva" / "version.txt", kReleaseVersionFile);
    releasePackage().write(http.root() / "ormiva" / "ormiva.cab");
    peer->put("site/version.txt", "2.1.50\r\n");
    // Made after both servers, so that at the end it can be checked to hold nothing left over from
    // the runs.
    PrivateTempFolder temp;
    RecordingView view;
    ProgressReporter progress(view);
    const ConnectSettings reach = peer->connectSettings();
    CSiteInfo site("Sftp", "127.0.0.1", reach.port, 1, reach.user, reach.password, "site");
    site.m_protocol = textOf(reach.protocol);
    // The host key is taken straight from the server under test, so the site trusts it from the
    // start and the refusal tested elsewhere does not come up.
    site.m_hostKey = reach.hostKey;
    ASSERT_EQ(RunUpdate(progress, {&site}, 0, http.url("/ormiva")).outcome, RunOutcome::Completed) << progress.m_strLog;
    ASSERT_NE(progress.m_strLog.find("Sent 12 files, 0 unchanged."), std::string::npos) << progress.m_strLog;

    // An edit in the same minute as the file's arrival, a second away from it.
    const fs::path file = peer->home() / "site" / "index.php";
    const auto arrived = fs::last_write_time(file);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(arrived.time_since_epoch()).count();
    const std::string edited = sameSizeEdit(file);
    peer->put("site/index.php", edited);
    fs::last_write_time(file, arrived + std::chrono::seconds(seconds % 60 == 59 ? -1 : 1));
    // The first update moved the site to 2.1.57; with the old number back, mode 0 looks at the
    // files again.
    peer->put("site/version.txt", "2.1.50\r\n");
    progress.m_strLog.clear();

    EXPECT_EQ(RunUpdate(progress, {&site}, 0, http.url("/ormiva")).outcome, RunOutcome::Completed) << progress.m_strLog;

    EXPECT_NE(progress.m_strLog.find("Sent 1 file, 11 unchanged."), std::string::npos) << progress.m_strLog;
    // The release's file has replaced the edit, so the changed file was really sent and not just
    // counted.
    EXPECT_NE(readFile(file), edited);
    EXPECT_TRUE(temp.entries().empty()) << ::testing::PrintToString(temp.entries());
}
