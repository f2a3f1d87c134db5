#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/ConnectSettings.h"
#include "net/PeerTrustError.h"
#include "net/TransferSession.h"
#include "progress/ProgressReporter.h"
#include "sites/CSiteInfo.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/FtpServer.h"
#include "tests/support/GcabCabinet.h"
#include "tests/support/HttpServer.h"
#include "tests/support/PhpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"
#include "tests/upload/PrivateTempFolder.h"
#include "tests/upload/SiteTree.h"
#include "update/SiteConnection.h"
#include "update/SiteRollback.h"
#include "update/UpdateRun.h"
#include "upload/PreviousRelease.h"
#include "upload/ReleaseRollback.h"

namespace fs = std::filesystem;
using Kind = RecordingView::Event::Kind;
using Files = std::map<std::string, std::string>;

namespace {

// A small album release: the page includes its viewer, so a broken viewer breaks the page.
GcabCabinet albumRelease(const std::string& viewer, const std::string& tag)
{
    GcabCabinet p;
    p.add("index.php", "<?php\ninclude 'gallery/view.php';\necho 'album " + tag + "';\n");
    p.add("gallery/view.php", viewer);
    p.add("gallery/photo.png", randomBytes(30000, 1));
    p.add("img/logo.png", randomBytes(26000, 2));
    p.add(".htaccess", "Options -Indexes\n");
    p.add("t_index.php", "<?php // stock index template\n");
    return p;
}

constexpr const char* kGoodViewer = "<?php\nfunction view() { return 1; }\n";
constexpr const char* kBrokenViewer = "<?php\nfunction view( { return 1; }\n"; // a parse error

bool hasKeptNames(const Files& every)
{
    for (const auto& [path, bytes] : every)
        if (isOfTheKeptRelease(path) && path != kPreviousName)
            return true;
    return false;
}

} // namespace

// Sites on a real FTP server (pyftpdlib), the release on a real HTTP server, the update run and
// the rollback as the programs call them.
class Rollback : public ::testing::Test
{
public:
    Rollback()
        : progress(view)
    {
    }

    void publish(const GcabCabinet& package, const std::string& version)
    {
        TempDir dir;
        package.write(dir / "ormiva.cab");
        std::string bytes = readFile(dir / "ormiva.cab");
        if (bytes.size() < 50000)
            bytes.resize(50000, '\0'); // readers ignore what follows the cabinet
        writeFile(http.root() / "ormiva" / "ormiva.cab", bytes);
        writeFile(http.root() / "ormiva" / "version.txt", version);
    }

    // A site that an earlier release was installed on, with the owner's own files beside it.
    CSiteInfo& ownedSite(int safeReplace = 1)
    {
        const fs::path home = folder();
        writeFile(home / "version.txt", "2.1.50\r\n");
        writeFile(home / "index.php", "<?php\ninclude 'gallery/view.php';\necho 'album 2.1.50';\n");
        writeFile(home / "gallery" / "view.php", kGoodViewer);
        writeFile(home / "gallery" / "photo.png", "old photo");
        writeFile(home / "t_index.php", "<?php // the owner's own index template\n");
        writeFile(home / "custom.css", "body { color: teal; } /* the owner's */\n");
        writeFile(home / "albums" / "holiday" / "p1.jpg", randomBytes(2000, 7)); // no manifest names it
        site = std::make_unique<CSiteInfo>("Album", "127.0.0.1", ftp.port(), 1, ftp.user(), ftp.password(), "/album");
        site->m_safeReplace = safeReplace;
        return *site;
    }

    fs::path folder() const { return ftp.home() / "album"; }
    std::string releaseUrl() const { return http.url("/ormiva"); }

    RunResult update(int mode = 0, TransferLimits limits = {})
    {
        view.events.clear();
        progress.m_strLog.clear();
        RunOptions options;
        options.limits = std::move(limits);
        return RunUpdate(progress, {site.get()}, mode, releaseUrl(), options);
    }

    RollbackResult rollBack()
    {
        view.events.clear();
        progress.m_strLog.clear();
        return RunRollback(progress, *site, releaseUrl());
    }

    std::vector<std::string> errors() const { return view.texts(Kind::Error); }
    bool logHas(const std::string& text) const { return progress.m_strLog.find(text) != std::string::npos; }

    HttpServer http;
    FtpServer ftp;
    PrivateTempFolder temp;
    RecordingView view;
    ProgressReporter progress;
    std::unique_ptr<CSiteInfo> site;
};

// After a good update the old release is kept beside the new one; rollback gives back the old
// tree byte for byte, our names gone too, and a second rollback finds nothing to put back.
TEST_F(Rollback, AfterAGoodUpdateGivesBackTheOldTreeExactlyAndOnlyOnce)
{
    ownedSite();
    const Files before = everyFileUnder(folder());
    publish(albumRelease(kGoodViewer, "2.1.57"), "2.1.57");

    ASSERT_EQ(update().sites.at(0).state, SiteState::Updated) << ::testing::PrintToString(errors());
    const Files updated = everyFileUnder(folder());
    EXPECT_TRUE(hasKeptNames(updated));
    ASSERT_EQ(updated.count(kPreviousName), 1u);
    EXPECT_EQ(updated.at("version.txt"), "2.1.57");
    EXPECT_EQ(updated.at("t_index.php"), before.at("t_index.php")) << "the owner's template is never moved";
    EXPECT_EQ(updated.at("custom.css"), before.at("custom.css"));
    // What the site served before is under kept names: the old page, viewer and version.txt.
    std::multiset<std::string> kept;
    for (const auto& [path, bytes] : updated)
        if (isOfTheKeptRelease(path) && path != kPreviousName)
            kept.insert(bytes);
    for (const char* old : {"index.php", "gallery/view.php", "gallery/photo.png", "version.txt"})
        EXPECT_EQ(kept.count(before.at(old)), 1u) << old;

    const RollbackResult back = rollBack();
    EXPECT_EQ(back.outcome, RollbackOutcome::PutBack) << back.error;
    EXPECT_EQ(back.previous, "2.1.50");
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    EXPECT_TRUE(logHas("The previous release, version 2.1.50, was put back.\r\n")) << progress.m_strLog;
    Files after = everyFileUnder(folder());
    after.erase(".htupormiva-manifest"); // the site had none before
    EXPECT_EQ(after, before) << "the old tree, byte for byte";

    const RollbackResult again = rollBack();
    EXPECT_EQ(again.outcome, RollbackOutcome::NoneKept);
    EXPECT_EQ(again.error, "Error: There is no previous release to put back: the site keeps none. : ");
    EXPECT_TRUE(temp.entries().empty()) << ::testing::PrintToString(temp.entries());
}

// Only the last update's previous release is kept: the next update removes the kept names of the
// one before once its own renames begin, and a rollback then gives the release in between.
TEST_F(Rollback, KeepsOnlyTheLastUpdatesPreviousRelease)
{
    ownedSite();
    publish(albumRelease(kGoodViewer, "2.1.57"), "2.1.57");
    ASSERT_EQ(update().sites.at(0).state, SiteState::Updated);
    const Files between = filesUnder(folder());
    std::vector<std::string> firstKept;
    for (const auto& [path, bytes] : everyFileUnder(folder()))
        if (isOfTheKeptRelease(path) && path != kPreviousName)
            firstKept.push_back(path);
    ASSERT_FALSE(firstKept.empty());

    publish(albumRelease("<?php\nfunction view() { return 2; }\n", "2.1.58"), "2.1.58");
    ASSERT_EQ(update().sites.at(0).state, SiteState::Updated) << ::testing::PrintToString(errors());
    const Files every = everyFileUnder(folder());
    for (const std::string& path : firstKept)
        EXPECT_EQ(every.count(path), 0u) << path << " of the update before is still there";

    ASSERT_EQ(rollBack().outcome, RollbackOutcome::PutBack) << ::testing::PrintToString(errors());
    EXPECT_EQ(filesUnder(folder()), between);
}

// An update stopped before its renames (Cancel while its files go up) leaves the earlier way
// back as it was: the map and the kept names of the update before, which rollback still uses.
TEST_F(Rollback, AnUpdateStoppedBeforeItsRenamesLeavesTheEarlierWayBack)
{
    ownedSite();
    const Files before = everyFileUnder(folder());
    publish(albumRelease(kGoodViewer, "2.1.57"), "2.1.57");
    ASSERT_EQ(update().sites.at(0).state, SiteState::Updated);
    const Files kept = everyFileUnder(folder());

    publish(albumRelease("<?php\nfunction view() { return 2; }\n", "2.1.58"), "2.1.58");
    view.onOperation = [this](const std::string& text) {
        if (text.rfind("Uploading ", 0) == 0)
            progress.m_bCancel = true;
    };
    const RunResult canceled = update();
    view.onOperation = nullptr;
    EXPECT_EQ(canceled.outcome, RunOutcome::Canceled);
    EXPECT_EQ(everyFileUnder(folder()), kept) << "the map and the kept names of the update before stay";

    ASSERT_EQ(rollBack().outcome, RollbackOutcome::PutBack) << ::testing::PrintToString(errors());
    Files after = everyFileUnder(folder());
    after.erase(".htupormiva-manifest");
    EXPECT_EQ(after, before);
}

// Files that the release no longer has go aside with the old release when they are still as the
// manifest recorded them; one the owner changed stays where it is and the log names it; a file
// no manifest names is never touched. Rollback brings the dropped one back.
TEST_F(Rollback, FilesTheReleaseDroppedAreKeptAsideUnlessTheOwnerChangedThem)
{
    ownedSite();
    GcabCabinet first = albumRelease(kGoodViewer, "2.1.57");
    first.add("js/old.js", "function old() {}\n");
    first.add("docs/readme.txt", "the old read-me\n");
    publish(first, "2.1.57");
    ASSERT_EQ(update().sites.at(0).state, SiteState::Updated);
    writeFile(folder() / "docs" / "readme.txt", "the owner's own notes, longer than before\n");
    const Files before = filesUnder(folder());

    publish(albumRelease(kGoodViewer, "2.1.58"), "2.1.58"); // without js/old.js and docs/readme.txt
    ASSERT_EQ(update().sites.at(0).state, SiteState::Updated) << ::testing::PrintToString(errors());

    const Files after = filesUnder(folder());
    EXPECT_EQ(after.count("js/old.js"), 0u) << "the dropped file is off the live site";
    EXPECT_EQ(after.at("docs/readme.txt"), "the owner's own notes, longer than before\n");
    EXPECT_TRUE(logHas("/album/docs/readme.txt is no longer part of the release, but it was changed on the site since "
                       "the last update: it stays where it is.\r\n"))
        << progress.m_strLog;
    EXPECT_TRUE(logHas("Put aside 1 file that the release no longer has.\r\n")) << progress.m_strLog;
    EXPECT_EQ(after.at("albums/holiday/p1.jpg"), before.at("albums/holiday/p1.jpg"));

    ASSERT_EQ(rollBack().outcome, RollbackOutcome::PutBack) << ::testing::PrintToString(errors());
    EXPECT_EQ(filesUnder(folder()), before);
}

// With SafeReplace=0 nothing is kept: the log says so once, and rollback says why there is none.
TEST_F(Rollback, ASiteWrittenInPlaceKeepsNothingAndSaysSo)
{
    ownedSite(0);
    publish(albumRelease(kGoodViewer, "2.1.57"), "2.1.57");
    ASSERT_EQ(update().sites.at(0).state, SiteState::Updated) << ::testing::PrintToString(errors());
    EXPECT_EQ(occurrences(progress.m_strLog, "With SafeReplace=0 the site is written in place: the release it replaced "
                                             "is not kept.\r\n"),
              1)
        << progress.m_strLog;
    EXPECT_FALSE(hasKeptNames(everyFileUnder(folder())));

    const RollbackResult back = rollBack();
    EXPECT_EQ(back.outcome, RollbackOutcome::InPlace);
    EXPECT_EQ(back.error, "Error: There is no previous release to put back: nothing was kept because the site is "
                          "written in place (SafeReplace=0). : ");
    EXPECT_EQ(everyFileUnder(folder()).at("version.txt"), "2.1.57");
}

// A rollback killed half way (its journal there, some files back, others not) is finished by the
// next run before anything else; the update after it leaves the site whole.
TEST_F(Rollback, AKilledRollbackIsFinishedByTheNextRun)
{
    ownedSite();
    const Files before = filesUnder(folder());
    const GcabCabinet release = albumRelease(kGoodViewer, "2.1.57");
    publish(release, "2.1.57");
    ASSERT_EQ(update().sites.at(0).state, SiteState::Updated);
    Files installed = filesUnder(folder());
    installed.erase(".htupormiva-manifest"); // its times are the server's own each time
    // What a rollback killed after its first steps leaves: the journal, and the page back.
    const std::optional<PreviousRelease> map = parsePrevious(readFile(folder() / kPreviousName));
    ASSERT_TRUE(map.has_value());
    writeFile(folder() / kRollbackJournalName, "upormiva rollback\n");
    for (const PreviousRelease::Entry& entry : map->entries)
        if (entry.path == "index.php")
            fs::rename(folder() / entry.kept, folder() / entry.path);
    ASSERT_EQ(readFile(folder() / "index.php"), before.at("index.php"));

    // Mode 0: the finished rollback puts version.txt back, so the site is updated again.
    const RunResult next = update(0);
    ASSERT_EQ(next.sites.at(0).state, SiteState::Updated) << ::testing::PrintToString(errors());
    EXPECT_TRUE(logHas("Finished the rollback that an earlier run of this site began.\r\n")) << progress.m_strLog;
    EXPECT_TRUE(logHas("Found Ormiva version 2.1.50")) << progress.m_strLog;
    Files whole = filesUnder(folder());
    whole.erase(".htupormiva-manifest");
    EXPECT_EQ(whole, installed) << "the site holds the new release whole";
    EXPECT_FALSE(fs::exists(folder() / kRollbackJournalName));

    // And its way back is the old tree again.
    ASSERT_EQ(rollBack().outcome, RollbackOutcome::PutBack);
    Files after = filesUnder(folder());
    after.erase(".htupormiva-manifest");
    EXPECT_EQ(after, before);
}

// The album served for real: PHP's built-in server over the FTP server's copy of the site. A
// release whose PHP does not parse breaks the page; the update puts the previous release back at
// once and fails the site, leaving the tree byte for byte as it was, version.txt included.
TEST_F(Rollback, AReleaseThatBreaksThePageIsPutBackAtOnce)
{
    if (!PhpServer::available()) {
        if (runningUnderCi())
            FAIL() << "php is missing (php-cli)";
        GTEST_SKIP() << "php is missing (php-cli)";
    }
    ownedSite();
    PhpServer album(folder());
    site->m_url = album.url("/index.php");
    const Files before = everyFileUnder(folder());
    publish(albumRelease(kBrokenViewer, "2.1.57"), "2.1.57");

    const RunResult result = update();

    EXPECT_EQ(result.outcome, RunOutcome::Failed);
    ASSERT_EQ(result.sites.at(0).state, SiteState::Failed);
    const std::string expected = "Error: The album at " + site->m_url
        + " answered with a PHP error after the update; the previous release was put back. : ";
    const bool status500 = result.sites.at(0).error
        == "Error: The album at " + site->m_url + " answered 500 after the update; the previous release was put back. : ";
    EXPECT_TRUE(result.sites.at(0).error == expected || status500) << result.sites.at(0).error;
    EXPECT_FALSE(logHas("Success. Ormiva updated successfully.")) << progress.m_strLog;
    Files after = everyFileUnder(folder());
    EXPECT_EQ(after, before) << "the tree as it was, version.txt included";

    // The same site with a release that runs: updated, the page fine after.
    publish(albumRelease(kGoodViewer, "2.1.57"), "2.1.57");
    EXPECT_EQ(update().sites.at(0).state, SiteState::Updated) << ::testing::PrintToString(errors());
    EXPECT_EQ(readFile(folder() / "version.txt"), "2.1.57");
}

// An album that was broken before the update is updated and reported as it was found.
TEST_F(Rollback, AnAlbumBrokenBeforeIsUpdatedAndReportedAsFound)
{
    ownedSite();
    site->m_url = http.url("/__status/503");
    publish(albumRelease(kGoodViewer, "2.1.57"), "2.1.57");

    EXPECT_EQ(update().sites.at(0).state, SiteState::Updated) << ::testing::PrintToString(errors());
    EXPECT_TRUE(logHas("The album at " + site->m_url + " answered 503 before the update.\r\n")) << progress.m_strLog;
    EXPECT_EQ(readFile(folder() / "version.txt"), "2.1.57");
}

namespace {

struct RefusingPage
{
    const char* name;
    int refusal;      // what the new release's page answers
    const char* page; // the album's address on the PHP server
    bool putBack;

    friend std::ostream& operator<<(std::ostream& out, const RefusingPage& c) { return out << c.name; }
};

} // namespace

// A page that answered below 400 before the update and refuses after it (403, 404) is broken by
// the update and put back; one that refused before as well is updated.
class RollbackOfARefusingPage : public Rollback, public ::testing::WithParamInterface<RefusingPage>
{
};

TEST_P(RollbackOfARefusingPage, IsPutBackOnlyWhereThePageAnsweredBefore)
{
    if (!PhpServer::available()) {
        if (runningUnderCi())
            FAIL() << "php is missing (php-cli)";
        GTEST_SKIP() << "php is missing (php-cli)";
    }
    const RefusingPage& c = GetParam();
    ownedSite();
    PhpServer album(folder());
    site->m_url = album.url(c.page);
    const Files before = everyFileUnder(folder());
    publish(albumRelease("<?php\nhttp_response_code(" + std::to_string(c.refusal) + ");\nfunction view() { return 1; }\n",
                         "2.1.57"),
            "2.1.57");

    const RunResult result = update();

    if (c.putBack) {
        ASSERT_EQ(result.sites.at(0).state, SiteState::Failed) << progress.m_strLog;
        EXPECT_EQ(result.sites.at(0).error, "Error: The album at " + site->m_url + " answered "
                                                + std::to_string(c.refusal)
                                                + " after the update; the previous release was put back. : ");
        EXPECT_EQ(everyFileUnder(folder()), before) << "the tree as it was, version.txt included";
    } else {
        ASSERT_EQ(result.sites.at(0).state, SiteState::Updated) << ::testing::PrintToString(errors());
        EXPECT_EQ(readFile(folder() / "version.txt"), "2.1.57");
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, RollbackOfARefusingPage,
                         ::testing::Values(RefusingPage{"Forbidden", 403, "/index.php", true},
                                           RefusingPage{"NotFound", 404, "/index.php", true},
                                           RefusingPage{"MissingBeforeToo", 403, "/nothing-here.php", false}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct RollbackPeer
{
    const char* name;
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> make;

    friend std::ostream& operator<<(std::ostream& out, const RollbackPeer& peer) { return out << peer.name; }
};

} // namespace

// The kept release and its rollback on the servers sites live on: vsftpd, OpenSSH's SFTP (which
// renames over no file), Pure-FTPd and ProFTPD as a default ProFTPD runs (overwriting nothing).
// The old files come back byte for byte; custom.css and the owner's template are never moved.
class RollbackOverPeers : public ::testing::TestWithParam<RollbackPeer>
{
};

TEST_P(RollbackOverPeers, AnUpdateAndItsRollbackGiveTheOldTreeBack)
{
    std::string skipReason;
    const std::unique_ptr<FtpPeer> peer = GetParam().make(skipReason);
    if (!peer) {
        if (runningUnderCi())
            FAIL() << skipReason;
        GTEST_SKIP() << skipReason;
    }
    HttpServer http;
    TempDir dir;
    PrivateTempFolder temp; // after the servers and the package's folder: only the run's files land in it
    RecordingView view;
    ProgressReporter progress(view);
    for (const auto& [path, bytes] : std::map<std::string, std::string>{
             {"site/version.txt", "2.1.50\r\n"},
             {"site/index.php", "<?php // the old front page\r\n"},
             {"site/gallery/photo.png", "old picture"},
             {"site/t_index.php", "<?php // the owner's own\n"},
             {"site/custom.css", "/* the owner's */\n"},
             {"site/albums/p1.jpg", "the owner's photo"}})
        peer->put(path, bytes);
    const Files before = everyFileUnder(peer->home() / "site");
    albumRelease(kGoodViewer, "2.1.57").write(dir / "ormiva.cab");
    std::string cabinet = readFile(dir / "ormiva.cab");
    cabinet.resize(std::max<std::size_t>(cabinet.size(), 50000), '\0');
    writeFile(http.root() / "ormiva" / "ormiva.cab", cabinet);
    writeFile(http.root() / "ormiva" / "version.txt", "2.1.57");

    const ConnectSettings reach = peer->connectSettings();
    CSiteInfo site("Album", "127.0.0.1", reach.port, 1, reach.user, reach.password, "site");
    site.m_protocol = textOf(reach.protocol);
    site.m_encryption = textOf(reach.encryption);
    if (reach.protocol == ConnectSettings::Protocol::Sftp) {
        TransferSession session;
        try {
            identifySite(session, site);
        } catch (const PeerTrustError& untrusted) {
            trustPeer(site, untrusted.identity());
        }
    }

    const RunResult updated = RunUpdate(progress, {&site}, 0, http.url("/ormiva"));
    ASSERT_EQ(updated.sites.at(0).state, SiteState::Updated) << ::testing::PrintToString(view.texts(Kind::Error));
    const Files served = filesUnder(peer->home() / "site");
    EXPECT_EQ(served.at("version.txt"), "2.1.57");
    EXPECT_EQ(served.at("t_index.php"), before.at("t_index.php"));
    EXPECT_EQ(served.at("custom.css"), before.at("custom.css"));

    const RollbackResult back = RunRollback(progress, site, http.url("/ormiva"));
    EXPECT_EQ(back.outcome, RollbackOutcome::PutBack) << back.error;
    EXPECT_EQ(everyFileUnder(peer->home() / "site"), before);
    EXPECT_TRUE(temp.entries().empty()) << ::testing::PrintToString(temp.entries());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, RollbackOverPeers,
    ::testing::Values(
        RollbackPeer{"vsftpd", [](std::string& why) -> std::unique_ptr<FtpPeer> { return VsftpdPeer::start(why); }},
        RollbackPeer{"sftp", [](std::string& why) -> std::unique_ptr<FtpPeer> { return SshdPeer::start(why); }},
        RollbackPeer{"pureftpd", [](std::string& why) -> std::unique_ptr<FtpPeer> { return PureFtpdPeer::start(why); }},
        RollbackPeer{"proftpd_overwriting_nothing",
                     [](std::string& why) -> std::unique_ptr<FtpPeer> {
                         return ProftpdPeer::start(why, {.allowOverwrite = false});
                     }}),
    [](const auto& info) { return std::string(info.param.name); });
