#include "tests/update/RollbackSite.h"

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
    EXPECT_EQ(again.error, "Error: There is no previous release to put back: the site keeps none.");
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
                          "written in place (SafeReplace=0).");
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

// The rollback command finds the rollback a killed run left: it finishes it, and that is the
// rollback asked for, not a site that keeps none.
TEST_F(Rollback, TheRollbackCommandFinishingAKilledRollbackReportsItPutBack)
{
    ownedSite();
    const Files before = filesUnder(folder());
    publish(albumRelease(kGoodViewer, "2.1.57"), "2.1.57");
    ASSERT_EQ(update().sites.at(0).state, SiteState::Updated);
    const std::optional<PreviousRelease> map = parsePrevious(readFile(folder() / kPreviousName));
    ASSERT_TRUE(map.has_value());
    writeFile(folder() / kRollbackJournalName, "upormiva rollback\n");
    for (const PreviousRelease::Entry& entry : map->entries)
        if (entry.path == "index.php")
            fs::rename(folder() / entry.kept, folder() / entry.path);

    const RollbackResult back = rollBack();

    EXPECT_EQ(back.outcome, RollbackOutcome::PutBack) << back.error;
    EXPECT_EQ(back.previous, "2.1.50");
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    EXPECT_TRUE(logHas("Finished the rollback that an earlier run of this site began.\r\n"
                       "The previous release, version 2.1.50, was put back.\r\n"))
        << progress.m_strLog;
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
        + " answered with a PHP error after the update; the previous release was put back.";
    const bool status500 = result.sites.at(0).error
        == "Error: The album at " + site->m_url + " answered 500 after the update; the previous release was put back.";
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
                                                + " after the update; the previous release was put back.");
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
protected:
    // The peer's site as an earlier release left it, with the owner's files, updated to 2.1.57.
    void SetUp() override
    {
        std::string skipReason;
        peer = GetParam().make(skipReason);
        if (!peer) {
            if (runningUnderCi())
                FAIL() << skipReason;
            GTEST_SKIP() << skipReason;
        }
        temp = std::make_unique<PrivateTempFolder>(); // after the servers: only the run's files land in it
        for (const auto& [path, bytes] : std::map<std::string, std::string>{
                 {"site/version.txt", "2.1.50\r\n"},
                 {"site/index.php", "<?php // the old front page\r\n"},
                 {"site/gallery/photo.png", "old picture"},
                 {"site/t_index.php", "<?php // the owner's own\n"},
                 {"site/custom.css", "/* the owner's */\n"},
                 {"site/albums/p1.jpg", "the owner's photo"}})
            peer->put(path, bytes);
        before = everyFileUnder(home());
        TempDir dir;
        albumRelease(kGoodViewer, "2.1.57").write(dir / "ormiva.cab");
        std::string cabinet = readFile(dir / "ormiva.cab");
        cabinet.resize(std::max<std::size_t>(cabinet.size(), 50000), '\0');
        writeFile(http.root() / "ormiva" / "ormiva.cab", cabinet);
        writeFile(http.root() / "ormiva" / "version.txt", "2.1.57");

        const ConnectSettings reach = peer->connectSettings();
        site = std::make_unique<CSiteInfo>("Album", "127.0.0.1", reach.port, 1, reach.user, reach.password, "site");
        site->m_protocol = textOf(reach.protocol);
        site->m_encryption = textOf(reach.encryption);
        if (reach.protocol == ConnectSettings::Protocol::Sftp) {
            TransferSession session;
            try {
                identifySite(session, *site);
            } catch (const PeerTrustError& untrusted) {
                trustPeer(*site, untrusted.identity());
            }
        }
        const RunResult updated = RunUpdate(progress, {site.get()}, 0, http.url("/ormiva"));
        ASSERT_EQ(updated.sites.at(0).state, SiteState::Updated) << ::testing::PrintToString(view.texts(Kind::Error));
    }

    fs::path home() const { return peer->home() / "site"; }
    RollbackResult rollBack() { return RunRollback(progress, *site, http.url("/ormiva")); }

    std::unique_ptr<FtpPeer> peer;
    HttpServer http;
    std::unique_ptr<PrivateTempFolder> temp;
    RecordingView view;
    ProgressReporter progress{view};
    std::unique_ptr<CSiteInfo> site;
    Files before;
};

TEST_P(RollbackOverPeers, AnUpdateAndItsRollbackGiveTheOldTreeBack)
{
    const Files served = filesUnder(home());
    EXPECT_EQ(served.at("version.txt"), "2.1.57");
    EXPECT_EQ(served.at("t_index.php"), before.at("t_index.php"));
    EXPECT_EQ(served.at("custom.css"), before.at("custom.css"));

    const RollbackResult back = rollBack();
    EXPECT_EQ(back.outcome, RollbackOutcome::PutBack) << back.error;
    EXPECT_EQ(everyFileUnder(home()), before);
    EXPECT_TRUE(temp->entries().empty()) << ::testing::PrintToString(temp->entries());
}

// What each server tells of a file (a listing's or a size query's size, its own hash or the
// bytes read) is enough to tell a kept copy or an added file from another: a map line naming the
// owner's photo with its size but another hash, and a kept copy changed since the update, leave
// both as they are.
TEST_P(RollbackOverPeers, ARollbackLeavesFilesThatAreNotAsTheUpdateLeftThem)
{
    std::optional<PreviousRelease> map = parsePrevious(readFile(home() / kPreviousName));
    ASSERT_TRUE(map.has_value());
    map->entries.insert(map->entries.begin(), {PreviousRelease::Kind::Added, "albums/p1.jpg", {}, 17, std::string(64, '0')});
    std::string photoKept;
    for (const PreviousRelease::Entry& entry : map->entries)
        if (entry.path == "gallery/photo.png")
            photoKept = entry.kept;
    ASSERT_FALSE(photoKept.empty());
    peer->put("site/" + photoKept, "a picture put there later");
    peer->put("site/" + std::string(kPreviousName), previousText(*map));
    const std::string photo = readFile(home() / "gallery" / "photo.png");

    const RollbackResult back = rollBack();

    EXPECT_EQ(back.outcome, RollbackOutcome::Failed);
    EXPECT_NE(back.error.find("site/albums/p1.jpg"), std::string::npos) << back.error;
    EXPECT_NE(back.error.find("site/gallery/photo.png"), std::string::npos) << back.error;
    const Files after = filesUnder(home());
    EXPECT_EQ(after.at("albums/p1.jpg"), "the owner's photo");
    EXPECT_EQ(after.at("gallery/photo.png"), photo) << "the changed copy is not put back";
    for (const char* old : {"index.php", "version.txt", "t_index.php", "custom.css"})
        EXPECT_EQ(after.at(old), before.at(old)) << old;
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
