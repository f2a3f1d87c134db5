#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/ConnectSettings.h"
#include "net/PeerTrustError.h"
#include "progress/ProgressReporter.h"
#include "sites/CSiteInfo.h"
#include "tests/net/SshdPeer.h"
#include "tests/support/FtpServer.h"
#include "tests/support/GcabCabinet.h"
#include "tests/support/HttpServer.h"
#include "tests/support/ParallelFtpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"
#include "tests/upload/PrivateTempFolder.h"
#include "tests/upload/ReleaseSite.h"
#include "tests/upload/SiteTree.h"
#include "update/StatusCheck.h"
#include "update/UpdateRun.h"

namespace fs = std::filesystem;
using Kind = RecordingView::Event::Kind;

namespace {

constexpr const char* kReleaseVersionFile = "2.1.57  \r\nsecond line\r\n";
constexpr const char* kDownloadLines = "Downloading latest Ormiva code...\r\nOrmiva code downloaded successfully...\r\n";

// A recording view that also keeps each site's stages and the boxes that name a site, and
// counts every call that came from another thread than the one that made it: the run's workers
// must never touch the view.
class SitesView : public RecordingView
{
public:
    struct Stage
    {
        std::size_t site;
        SiteStage stage;
        std::size_t number;
        std::size_t count;
    };

    void showSite(const std::string& label) override { check(), RecordingView::showSite(label); }
    void showOperation(const std::string& text) override { check(), RecordingView::showOperation(text); }
    void showLog(const std::string& wholeLog) override { check(), RecordingView::showLog(wholeLog); }
    void showError(const std::string& line) override { check(), RecordingView::showError(line); }
    void showInformation(const std::string& text) override { check(), RecordingView::showInformation(text); }
    void pumpMessages() override { check(), RecordingView::pumpMessages(); }
    void showBusy(bool on) override { check(), RecordingView::showBusy(on); }
    void showFileCount(std::size_t, std::size_t) override { check(); }
    void showSites(const std::vector<std::string>& names) override
    {
        check();
        sites = names;
    }
    void showSiteStage(std::size_t site, SiteStage stage, std::size_t number, std::size_t count) override
    {
        check();
        stages.push_back({site, stage, number, count});
        if (onStage)
            onStage(site, stage);
    }
    void showSiteError(const std::string& site, const std::string& line) override
    {
        check();
        siteErrors.push_back(site + ": " + line);
    }

    // The stages one site went through, in order, without the file numbers.
    std::vector<SiteStage> stagesOf(std::size_t site) const
    {
        std::vector<SiteStage> out;
        for (const Stage& s : stages)
            if (s.site == site && (out.empty() || out.back() != s.stage))
                out.push_back(s.stage);
        return out;
    }
    SiteStage lastStageOf(std::size_t site) const
    {
        const auto all = stagesOf(site);
        return all.empty() ? SiteStage::Waiting : all.back();
    }
    // Uploading stages of a site with a number and count, as the views show them.
    int uploadingStages(std::size_t site) const
    {
        int n = 0;
        for (const Stage& s : stages)
            n += s.site == site && s.stage == SiteStage::Uploading && s.number >= 1 && s.number <= s.count ? 1 : 0;
        return n;
    }

    std::vector<std::string> sites;
    std::vector<Stage> stages;
    std::vector<std::string> siteErrors;
    std::function<void(std::size_t, SiteStage)> onStage;
    int foreignCalls = 0;

private:
    void check()
    {
        if (std::this_thread::get_id() != m_owner)
            ++foreignCalls;
    }

    std::thread::id m_owner = std::this_thread::get_id();
};

ParallelFtpServer::Options heldUploads()
{
    ParallelFtpServer::Options options;
    options.holdUploads = true;
    return options;
}

std::string without(std::string text, const std::string& piece)
{
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece))
        text.erase(at, piece.size());
    return text;
}

// The site blocks of a log in their order: each banner's site name.
std::vector<std::string> bannerOrder(const std::string& log)
{
    std::vector<std::string> names;
    const std::string mark = " Site: ";
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        names.push_back(log.substr(at + mark.size(), log.find("\r\n", at) - at - mark.size()));
    return names;
}

} // namespace

// Six sites on hosts of their own (127.0.0.2 to 127.0.0.7), and the release on a local server.
class SitesAtOnceTest : public ::testing::Test
{
public:
    SitesAtOnceTest()
    {
        writeFile(http.root() / "ormiva" / "version.txt", kReleaseVersionFile);
        package.write(http.root() / "ormiva" / "ormiva.cab");
    }

    std::string releaseUrl() const { return http.url("/ormiva"); }

    // A site on server n (from 0) at path; version empty: no version.txt there.
    CSiteInfo* addSite(const std::string& name, std::size_t server, const std::string& path, const std::string& version)
    {
        const FtpServer& ftp = *servers[server];
        fs::create_directories(ftp.home() / path.substr(1));
        if (!version.empty())
            writeFile(ftp.home() / path.substr(1) / "version.txt", version);
        owned.push_back(std::make_unique<CSiteInfo>(name, "127.0.0." + std::to_string(server + 2), ftp.port(), 1,
                                                    ftp.user(), ftp.password(), path));
        owned.back()->m_connections = 2;
        return owned.back().get();
    }

    CSiteInfo* addHeldSite(const std::string& name, ParallelFtpServer& held, const std::string& path)
    {
        fs::create_directories(held.home() / path.substr(1));
        writeFile(held.home() / path.substr(1) / "version.txt", "2.1.1");
        owned.push_back(std::make_unique<CSiteInfo>(name, "127.0.0.1", held.port(), 1, held.user(), held.password(), path));
        owned.back()->m_connections = 1;
        return owned.back().get();
    }

    std::string versionOf(std::size_t server, const std::string& path) const
    {
        return readFile(servers[server]->home() / path.substr(1) / "version.txt");
    }

    int logins(std::size_t server) const
    {
        std::ifstream in(servers[server]->logPath());
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find("<- USER") != std::string::npos ? 1 : 0;
        return n;
    }

    static std::vector<CSiteInfo*> pick(const std::vector<CSiteInfo*>& all, std::size_t from, std::size_t count)
    {
        return {all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(from + count)};
    }

    std::vector<CSiteInfo*> sites() const
    {
        std::vector<CSiteInfo*> all;
        for (const auto& site : owned)
            all.push_back(site.get());
        return all;
    }

    static std::vector<std::unique_ptr<FtpServer>> sixHosts()
    {
        std::vector<std::unique_ptr<FtpServer>> servers;
        for (int host = 2; host <= 7; ++host)
            servers.push_back(std::make_unique<FtpServer>(
                FtpServer::Options{"user", "secret", 300, true, false, "127.0.0." + std::to_string(host)}));
        return servers;
    }

    // What the runs left in the temporary folder: nothing but the folders of the test's servers.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> left;
        for (const std::string& name : temp->entries())
            if (name.rfind("upormiva-test.", 0) != 0)
                left.push_back(name);
        return left;
    }

    GcabCabinet package = releasePackage();
    HttpServer http;
    std::vector<std::unique_ptr<FtpServer>> servers = sixHosts();
    std::vector<std::unique_ptr<CSiteInfo>> owned;
    // Made by each test once its servers are up, so that only the runs' own files land in it and
    // no server's user meets a private folder on its way home.
    std::unique_ptr<PrivateTempFolder> temp;
    void privateTemp()
    {
        temp.reset();
        temp = std::make_unique<PrivateTempFolder>();
    }
};

// Four at once over six sites give the log of one after another, block for block, but for where
// the one download of the package is said; every site is updated and the result is in order.
TEST_F(SitesAtOnceTest, FourAtOnceKeepEachSiteBlockWholeAndInOrder)
{
    for (const char* set : {"/one", "/four"}) {
        for (std::size_t i = 0; i < 6; ++i)
            addSite("Site " + std::to_string(i + 1), i, std::string(set) + "/s" + std::to_string(i), i == 2 ? "2.1.57" : "2.1.9");
    }
    const std::vector<CSiteInfo*> all = sites();
    privateTemp();
    struct Run
    {
        SitesView view;
        ProgressReporter progress{view};
        RunResult result;
    };
    Run one;
    Run four;
    RunOptions options;
    options.sitesAtOnce = 1;
    one.result = RunUpdate(one.progress, pick(all, 0, 6), 0, releaseUrl(), options);
    ASSERT_EQ(http.requestCount("/ormiva/ormiva.cab"), 1);
    options.sitesAtOnce = 4;
    four.result = RunUpdate(four.progress, pick(all, 6, 6), 0, releaseUrl(), options);
    EXPECT_EQ(http.requestCount("/ormiva/ormiva.cab"), 2) << "the package is downloaded once per run";

    for (Run* run : {&one, &four}) {
        EXPECT_EQ(run->result.outcome, RunOutcome::Completed);
        EXPECT_EQ(run->view.foreignCalls, 0) << "a worker touched the view";
        EXPECT_TRUE(run->view.texts(Kind::Error).empty()) << ::testing::PrintToString(run->view.texts(Kind::Error));
        EXPECT_TRUE(run->view.siteErrors.empty());
        EXPECT_EQ(run->view.texts(Kind::Information), std::vector<std::string>{"Operation completed successfully"});
        EXPECT_EQ(run->view.sites, (std::vector<std::string>{"Site 1", "Site 2", "Site 3", "Site 4", "Site 5", "Site 6"}));
        EXPECT_EQ(occurrences(run->progress.m_strLog, kDownloadLines), 1);
        EXPECT_EQ(bannerOrder(run->progress.m_strLog),
                  (std::vector<std::string>{"Site 1", "Site 2", "Site 3", "Site 4", "Site 5", "Site 6"}));
        ASSERT_EQ(run->result.sites.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const bool current = i == 2;
            EXPECT_EQ(run->result.sites[i].site, all[(run == &one ? 0 : 6) + i]);
            EXPECT_EQ(run->result.sites[i].state, current ? SiteState::UpToDate : SiteState::Updated);
            EXPECT_EQ(run->result.sites[i].installed, current ? "2.1.57" : "2.1.9");
            const auto stages = run->view.stagesOf(i);
            ASSERT_GE(stages.size(), 3u);
            EXPECT_EQ(stages.front(), SiteStage::Waiting);
            EXPECT_EQ(stages[1], SiteStage::Checking);
            EXPECT_EQ(stages.back(), current ? SiteStage::UpToDate : SiteStage::Done);
            EXPECT_EQ(run->view.uploadingStages(i) > 0, !current);
        }
    }
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(versionOf(i, "/one/s" + std::to_string(i)), kLatest);
        EXPECT_EQ(versionOf(i, "/four/s" + std::to_string(i)), kLatest);
    }
    // One after another is today's log; four at once the same blocks in the same order.
    EXPECT_EQ(without(four.progress.m_strLog, kDownloadLines), without(one.progress.m_strLog, kDownloadLines));
    // With several at once each operation names its site.
    for (const std::string& text : four.view.texts(Kind::Operation)) {
        if (text.find("Uploading ") != std::string::npos) {
            EXPECT_EQ(text.rfind("Site ", 0), 0u) << text;
        }
    }
    for (const std::string& text : one.view.texts(Kind::Operation))
        EXPECT_NE(text.rfind("Site ", 0), 0u) << text;
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

// Without keepGoing the first failure starts no further site: those going finish theirs (held
// until the run has seen the failure) and the later ones are not tried. With it every site is.
TEST_F(SitesAtOnceTest, AFailureStartsNoFurtherSiteUnlessKeepingGoing)
{
    for (const bool keepGoing : {false, true}) {
        SCOPED_TRACE(keepGoing ? "keep going" : "the first failure ends the run");
        owned.clear();
        temp.reset(); // the last round's, before this round's server makes its folder
        ParallelFtpServer held(heldUploads());
        const std::string set = keepGoing ? "/kept" : "/ended";
        addHeldSite("Held A", held, set + "a");
        addSite("Broken", 0, set + "/broken", "2.1.9")->m_strPath = set + "/missing";
        addHeldSite("Held B", held, set + "b");
        addHeldSite("Held C", held, set + "c");
        addSite("Later 1", 1, set + "/later1", "2.1.9");
        addSite("Later 2", 2, set + "/later2", "2.1.9");
        const int loginsBefore = logins(1) + logins(2);
        privateTemp();
        SitesView view;
        ProgressReporter progress(view);
        // The held sites go on once the run has taken in the failure.
        view.onStage = [&](std::size_t site, SiteStage stage) {
            if (site == 1 && stage == SiteStage::Failed)
                held.release();
        };
        RunOptions options;
        options.sitesAtOnce = 4;
        options.keepGoing = keepGoing;
        const RunResult result = RunUpdate(progress, sites(), 0, releaseUrl(), options);
        held.release();

        EXPECT_EQ(result.outcome, RunOutcome::Failed);
        EXPECT_EQ(view.foreignCalls, 0);
        ASSERT_EQ(result.sites.size(), 6u);
        const SiteState later = keepGoing ? SiteState::Updated : SiteState::NotTried;
        const std::vector<SiteState> states{SiteState::Updated, SiteState::Failed, SiteState::Updated,
                                            SiteState::Updated, later, later};
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(result.sites[i].site, owned[i].get());
            EXPECT_EQ(result.sites[i].state, states[i]) << i << ": " << result.sites[i].error;
            EXPECT_EQ(view.lastStageOf(i), keepGoing || i < 4 ? (i == 1 ? SiteStage::Failed : SiteStage::Done)
                                                              : SiteStage::NotTried)
                << i;
        }
        EXPECT_EQ(result.sites[1].error,
                  "Error: Unable to set FTP directory to " + set + "/missing : 550 No such file or directory.");
        // The failure was met while Held A held the log: its box names the site.
        EXPECT_EQ(view.siteErrors.size(), 1u) << ::testing::PrintToString(view.siteErrors);
        EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
        EXPECT_EQ(logins(1) + logins(2) > loginsBefore, keepGoing) << "a site was started after the failure, or none";
        std::vector<std::string> blocks{"Held A", "Broken", "Held B", "Held C"};
        if (keepGoing)
            blocks.insert(blocks.end(), {"Later 1", "Later 2"});
        EXPECT_EQ(bannerOrder(progress.m_strLog), blocks);
        EXPECT_EQ(readFile(held.home() / (set.substr(1) + "c") / "version.txt"), kLatest);
        EXPECT_TRUE(view.texts(Kind::Information).empty());
    }
}

// Cancel while four sites of one host are going: no further site starts, every one going stops as
// a Cancel does one site after another, keeps its old version.txt and leaves no lock. Sites of
// one host share its connections: with room for four, each sends its first file, and uploads
// that Cancel stopped end the run without a box, as one after another. With the budget of their
// Connections (one), one sends while the others wait for that connection: Cancel abandons their
// wait, and the run says so as it does for a Cancel before a site.
TEST_F(SitesAtOnceTest, CancelWhileSeveralRunStopsThemAllAndStartsNoOther)
{
    struct Case
    {
        const char* name;
        int hostConnections;
        int heldWhenCanceled;
        bool saidCanceled;
    };
    for (const Case& c : {Case{"four connections: four files held", 4, 4, false},
                          Case{"one connection: one file held, three sites waiting for it", 0, 1, true}}) {
        SCOPED_TRACE(c.name);
        owned.clear();
        temp.reset(); // the last round's, before this round's server makes its folder
        ParallelFtpServer held(heldUploads());
        const std::string set = c.hostConnections != 0 ? "/four" : "/one";
        for (const char* name : {"A", "B", "C", "D"})
            addHeldSite(std::string("Held ") + name, held, set + name)->m_hostConnections = c.hostConnections;
        addSite("Later 1", 0, set + "/later1", "2.1.9");
        addSite("Later 2", 1, set + "/later2", "2.1.9");
        const int loginsBefore = logins(0) + logins(1);
        privateTemp();
        SitesView view;
        ProgressReporter progress(view);
        int pumps = 0;
        view.onPump = [&] {
            if (!progress.m_bCancel && ++pumps % 10 == 0 && held.heldUploads() >= c.heldWhenCanceled) {
                progress.m_bCancel = true;
                held.release();
            }
        };
        RunOptions options;
        options.sitesAtOnce = 4;
        const RunResult result = RunUpdate(progress, sites(), 0, releaseUrl(), options);
        held.release();

        EXPECT_EQ(result.outcome, RunOutcome::Canceled);
        EXPECT_EQ(view.foreignCalls, 0);
        ASSERT_EQ(result.sites.size(), 6u);
        for (std::size_t i = 0; i < 4; ++i) {
            const fs::path folder = held.home() / (set.substr(1) + static_cast<char>('A' + i));
            EXPECT_EQ(result.sites[i].state, SiteState::Canceled) << i << ": " << result.sites[i].error;
            EXPECT_EQ(view.lastStageOf(i), SiteStage::Canceled) << i;
            EXPECT_EQ(readFile(folder / "version.txt"), "2.1.1");
            EXPECT_FALSE(fs::exists(folder / ".htupormiva-lock")) << i;
        }
        // Each site that sent a file had taken its lock first, and removed it.
        int locksTaken = 0;
        for (const ParallelFtpServer::Command& command : held.commands())
            locksTaken += command.verb == "MKD" && command.argument.find(".htupormiva-lock") != std::string::npos ? 1 : 0;
        EXPECT_EQ(locksTaken, c.heldWhenCanceled);
        for (std::size_t i = 4; i < 6; ++i) {
            EXPECT_EQ(result.sites[i].state, SiteState::NotTried) << i;
            EXPECT_EQ(view.lastStageOf(i), SiteStage::NotTried) << i;
        }
        EXPECT_EQ(logins(0) + logins(1), loginsBefore);
        EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
        EXPECT_TRUE(view.siteErrors.empty()) << ::testing::PrintToString(view.siteErrors);
        EXPECT_EQ(bannerOrder(progress.m_strLog), (std::vector<std::string>{"Held A", "Held B", "Held C", "Held D"}));
        EXPECT_EQ(view.texts(Kind::Information),
                  c.saidCanceled ? std::vector<std::string>{"Operation canceled"} : std::vector<std::string>{});
        EXPECT_EQ(occurrences(progress.m_strLog, "--- Operation canceled ---"), c.saidCanceled ? 1 : 0);
        EXPECT_EQ(occurrences(progress.m_strLog, "Success."), 0);
        EXPECT_EQ(progress.m_nBusy, 0);
        EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
    }
}

// A status check of twelve sites over six hosts, sixteen at once: the same results and the same
// log as one after another.
TEST_F(SitesAtOnceTest, StatusOfManySitesOverSeveralHostsAtOnceReadsAsOneAfterAnother)
{
    for (std::size_t i = 0; i < 12; ++i) {
        const std::string version = i % 3 == 0 ? "2.1.57" : (i % 3 == 1 ? "2.0.4" : "");
        addSite("Site " + std::to_string(i + 1), i % 6, "/status" + std::to_string(i), version);
    }
    const std::vector<CSiteInfo*> all = sites();
    SitesView oneView;
    ProgressReporter one(oneView);
    const RunResult oneByOne = checkSites(one, all, releaseUrl(), {}, {}, 1);
    SitesView manyView;
    ProgressReporter many(manyView);
    const RunResult atOnce = checkSites(many, all, releaseUrl(), {}, {}, 16);

    EXPECT_EQ(manyView.foreignCalls, 0);
    EXPECT_EQ(many.m_strLog, one.m_strLog);
    ASSERT_EQ(atOnce.sites.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const SiteState expected = i % 3 == 0 ? SiteState::UpToDate : (i % 3 == 1 ? SiteState::NeedsUpdate : SiteState::Failed);
        EXPECT_EQ(atOnce.sites[i].site, all[i]);
        EXPECT_EQ(atOnce.sites[i].state, expected);
        EXPECT_EQ(oneByOne.sites[i].state, expected);
        EXPECT_EQ(atOnce.sites[i].installed, oneByOne.sites[i].installed);
        EXPECT_EQ(atOnce.sites[i].error, oneByOne.sites[i].error);
        EXPECT_EQ(manyView.lastStageOf(i), oneView.lastStageOf(i));
    }
    EXPECT_EQ(atOnce.outcome, RunOutcome::Failed);
    // One after another every error box is the plain one; at once those of the sites that did not
    // hold the log name their site, and every failed site has one of the two.
    EXPECT_EQ(oneView.texts(Kind::Error).size(), 4u);
    EXPECT_EQ(manyView.texts(Kind::Error).size() + manyView.siteErrors.size(), 4u);
    for (const std::string& box : manyView.siteErrors)
        EXPECT_EQ(box.rfind("Site ", 0), 0u) << box;
}

// A site that does not hold the log and meets a server it does not trust asks on the run's
// thread; only that site waits for the answer, while the site holding the log goes on to its end.
TEST_F(SitesAtOnceTest, ATrustQuestionOfASiteNotHoldingTheLogBlocksOnlyThatSite)
{
    std::string skipReason;
    const auto sftp = SshdPeer::start(skipReason);
    if (!sftp)
        GTEST_SKIP() << skipReason;
    ParallelFtpServer held(heldUploads());
    addHeldSite("Held", held, "/held");
    sftp->put("site/version.txt", "2.1.9");
    owned.push_back(std::make_unique<CSiteInfo>("Secure", "127.0.0.1", sftp->port(), 1, sftp->user(), sftp->password(), "site"));
    CSiteInfo& secure = *owned.back();
    secure.m_protocol = "sftp";
    secure.m_connections = 1;
    privateTemp();

    SitesView view;
    ProgressReporter progress(view);
    const std::thread::id runThread = std::this_thread::get_id();
    int asked = 0;
    bool heldEndedBeforeTheAnswer = false;
    RunOptions options;
    options.sitesAtOnce = 4;
    options.askTrust = [&](const CSiteInfo& site, const PeerTrustError&) {
        ++asked;
        EXPECT_EQ(std::this_thread::get_id(), runThread) << "asked on a worker's thread";
        EXPECT_EQ(&site, &secure);
        // It cannot end before its uploads are let go, here.
        EXPECT_TRUE(view.lastStageOf(0) == SiteStage::Checking || view.lastStageOf(0) == SiteStage::Uploading)
            << "the site holding the log has ended";
        // While the question is open the other site finishes its update.
        held.release();
        // Read without raising: the file is replaced by a rename, so for a moment it is not there.
        const auto heldVersion = [&] {
            std::ifstream in(held.home() / "held" / "version.txt", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        for (int i = 0; i < 6000 && heldVersion() != kLatest; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        heldEndedBeforeTheAnswer = heldVersion() == kLatest;
        return true;
    };
    const RunResult result = RunUpdate(progress, sites(), 0, releaseUrl(), options);

    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(heldEndedBeforeTheAnswer) << "the question held up the other site";
    EXPECT_EQ(view.foreignCalls, 0);
    EXPECT_EQ(result.outcome, RunOutcome::Completed) << progress.m_strLog;
    ASSERT_EQ(result.sites.size(), 2u);
    EXPECT_EQ(result.sites[0].state, SiteState::Updated);
    EXPECT_EQ(result.sites[1].state, SiteState::Updated);
    EXPECT_EQ(secure.m_hostKey, sftp->hostKeyFingerprint()) << "the trust given was not stored in the site";
    EXPECT_EQ(readFile(sftp->home() / "site" / "version.txt"), kLatest);
    EXPECT_EQ(bannerOrder(progress.m_strLog), (std::vector<std::string>{"Held", "Secure"}));
    const auto secureBlock = progress.m_strLog.find(" Site: Secure");
    EXPECT_NE(progress.m_strLog.find("Trusted for this site: ", secureBlock), std::string::npos) << progress.m_strLog;
    EXPECT_EQ(http.requestCount("/ormiva/ormiva.cab"), 1);
}

namespace {

// The connections of a command log that did nothing but renames: each is a batch of renames in
// a row (the site's own connections also send files).
std::set<int> batchConnections(const std::vector<ParallelFtpServer::Command>& log)
{
    std::set<int> renaming;
    std::set<int> other;
    for (const ParallelFtpServer::Command& c : log) {
        if (c.verb == "RNFR" || c.verb == "RNTO" || c.verb.find("-UNSERVED") != std::string::npos)
            renaming.insert(c.connection);
        else if (c.verb != "USER" && c.verb != "PASS" && c.verb != "PWD" && c.verb != "QUIT" && c.verb != "TYPE")
            other.insert(c.connection);
    }
    for (const int connection : other)
        renaming.erase(connection);
    return renaming;
}

} // namespace

// A server that does not serve renames sent in a row as it serves them one at a time
// (ParallelFtpServer::Options::inARow).
class RenamesInARowRefusedSideBySide : public SitesAtOnceTest, public ::testing::WithParamInterface<const char*>
{
};

// Two sites of that server side by side: what the first batch learns holds for both, so the
// server sees one batch, the log says it once, and both sites end updated.
TEST_P(RenamesInARowRefusedSideBySide, TheRunLearnsItOnce)
{
    ParallelFtpServer::Options refusing;
    refusing.inARow = GetParam();
    ParallelFtpServer ftp(refusing);
    for (const char* name : {"a", "b"}) {
        fs::create_directories(ftp.home() / name);
        writeFile(ftp.home() / name / "version.txt", "2.1.1");
        owned.push_back(std::make_unique<CSiteInfo>(name, "127.0.0.1", ftp.port(), 1, ftp.user(), ftp.password(),
                                                    std::string("/") + name));
        // Room on the host for both sites' own connections and a batch each.
        owned.back()->m_connections = 3;
        owned.back()->m_hostConnections = 6;
    }
    privateTemp();
    SitesView view;
    ProgressReporter progress{view};
    RunOptions options;
    options.sitesAtOnce = 2;
    options.limits.responseSeconds = 2; // a server that stops answering is given up on soon

    const RunResult result = RunUpdate(progress, sites(), 0, releaseUrl(), options);

    EXPECT_EQ(result.outcome, RunOutcome::Completed) << progress.m_strLog;
    EXPECT_EQ(view.foreignCalls, 0) << "a worker touched the view";
    EXPECT_EQ(occurrences(progress.m_strLog, "The server does not take renames in a row ("), 1) << progress.m_strLog;
    EXPECT_EQ(batchConnections(ftp.commands()).size(), 1u) << "a second site tried the renames in a row again";
    for (const char* name : {"a", "b"})
        EXPECT_EQ(readFile(ftp.home() / name / "version.txt"), kLatest) << name;
}

INSTANTIATE_TEST_SUITE_P(Servers, RenamesInARowRefusedSideBySide,
                         ::testing::Values("reverse", "refuse-second", "first-only"), [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
