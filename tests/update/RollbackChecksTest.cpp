#include "tests/update/RollbackSite.h"

#include <functional>
#include <ostream>

#include "upload/ReplacementNames.h"

namespace {

constexpr const char* kOwnersPhoto = "albums/holiday/p1.jpg";
const std::string kPlanted = "albums/holiday/.htupormiva-old-0badf00d-1";

// What a case does to the site or its map between the update and the rollback, and the file it
// must find as it was afterwards.
struct Tampering
{
    const char* name;
    std::function<void(PreviousRelease& map, const fs::path& site)> change;
    std::string untouched;   // relative: a file that must hold what it held before the rollback
    std::string named;       // what the error line must name
    bool restOfTheSiteBack;  // the other files of the old release are put back around it

    friend std::ostream& operator<<(std::ostream& out, const Tampering& t) { return out << t.name; }
};

PreviousRelease::Entry& entryFor(PreviousRelease& map, const std::string& path)
{
    for (PreviousRelease::Entry& entry : map.entries)
        if (entry.path == path)
            return entry;
    throw std::runtime_error("the map names no " + path);
}

void addLine(PreviousRelease& map, PreviousRelease::Kind kind, std::string path, std::string kept = {},
             std::int64_t size = -1, std::string sha256 = {})
{
    map.entries.insert(map.entries.begin(), {kind, std::move(path), std::move(kept), size, std::move(sha256)});
}

const Tampering kTamperings[] = {
    {"AddedLineNamingTheOwnersPhoto",
     [](PreviousRelease& map, const fs::path&) { addLine(map, PreviousRelease::Kind::Added, kOwnersPhoto); },
     kOwnersPhoto, "/album/albums/holiday/p1.jpg", true},
    {"AddedLineWithThePhotosSizeButAnotherHash",
     [](PreviousRelease& map, const fs::path&) {
         addLine(map, PreviousRelease::Kind::Added, kOwnersPhoto, {}, 2000, std::string(64, '0'));
     },
     kOwnersPhoto, "/album/albums/holiday/p1.jpg", true},
    {"PlantedKeptNameOverTheOwnersPhoto",
     [](PreviousRelease& map, const fs::path& site) {
         writeFile(site / kPlanted, "planted");
         addLine(map, PreviousRelease::Kind::Replaced, kOwnersPhoto, kPlanted, 2000);
     },
     kOwnersPhoto, "/album/albums/holiday/p1.jpg", true},
    {"KeptCopyChangedSinceTheUpdate",
     [](PreviousRelease& map, const fs::path& site) {
         writeFile(site / entryFor(map, "gallery/photo.png").kept, "not the old photo");
     },
     "gallery/photo.png", "/album/gallery/photo.png", true},
    {"KeptCopyMissing",
     [](PreviousRelease& map, const fs::path& site) { fs::remove(site / entryFor(map, "gallery/photo.png").kept); },
     "gallery/photo.png", "These kept names are missing: /album/gallery/.htupormiva-old-", true},
    {"Format1AddedLineNamingTheOwnersPhoto",
     [](PreviousRelease& map, const fs::path&) {
         map.format = 1;
         addLine(map, PreviousRelease::Kind::Added, kOwnersPhoto);
     },
     kOwnersPhoto, "/album/albums/holiday/p1.jpg", false},
    {"Format1PlantedKeptNameOverTheOwnersPhoto",
     [](PreviousRelease& map, const fs::path& site) {
         map.format = 1;
         writeFile(site / kPlanted, "planted");
         addLine(map, PreviousRelease::Kind::Replaced, kOwnersPhoto, kPlanted);
     },
     kOwnersPhoto, "/album/albums/holiday/p1.jpg", false},
};

} // namespace

class RollbackChecks : public Rollback, public ::testing::WithParamInterface<Tampering>
{
};

// A rollback moves or removes only files that hold what the map recorded of them: a hostile map
// line or a kept name that is not the kept copy leaves the file as it is, a kept name that is gone
// is never counted as put back, and the run says which and fails.
TEST_P(RollbackChecks, LeavesEveryFileThatIsNotAsTheUpdateLeftItAndSaysWhich)
{
    const Tampering& t = GetParam();
    ownedSite();
    const Files before = filesUnder(folder());
    publish(albumRelease(kGoodViewer, "2.1.57"), "2.1.57");
    ASSERT_EQ(update().sites.at(0).state, SiteState::Updated) << ::testing::PrintToString(errors());
    std::optional<PreviousRelease> map = parsePrevious(readFile(folder() / kPreviousName));
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->format, 2);
    t.change(*map, folder());
    writeFile(folder() / kPreviousName, previousText(*map));
    const std::string held = readFile(folder() / t.untouched);

    const RollbackResult back = rollBack();

    EXPECT_EQ(back.outcome, RollbackOutcome::Failed);
    EXPECT_NE(back.error.find(t.named), std::string::npos) << back.error;
    EXPECT_FALSE(logHas("was put back.")) << progress.m_strLog;
    EXPECT_EQ(readFile(folder() / t.untouched), held) << "left as it was";
    const Files after = filesUnder(folder());
    if (t.restOfTheSiteBack) {
        for (const char* old : {"index.php", "gallery/view.php", "version.txt", "custom.css", "t_index.php"})
            EXPECT_EQ(after.at(old), before.at(old)) << old;
        EXPECT_EQ(after.count("img/logo.png"), 0u) << "an added file that holds what was sent goes";
    } else {
        EXPECT_EQ(after.at("version.txt"), "2.1.57") << "a format-1 map puts back no kept copy";
        EXPECT_EQ(after.count("img/logo.png"), 0u) << "an added file the manifest records as it is goes";
    }
    EXPECT_FALSE(fs::exists(folder() / kRollbackJournalName)) << "no later try does more";
    EXPECT_TRUE(fs::exists(folder() / kPreviousName)) << "the map names what is left";
}

INSTANTIATE_TEST_SUITE_P(Tamperings, RollbackChecks, ::testing::ValuesIn(kTamperings),
                         [](const auto& info) { return std::string(info.param.name); });

// A host over its disk quota takes the first map of a site as an empty file and refuses the rest:
// the update fails before anything is renamed, and no empty map is left to say the site keeps a
// previous release.
TEST(RollbackLeftovers, AMapThatCannotBeWrittenLeavesNoEmptyMap)
{
    TempDir home;
    writeFile(home / "album" / "version.txt", "2.1.50\r\n");
    writeFile(home / "album" / "index.php", "<?php // the old page\n");
    writeFile(home / "album" / "albums" / "p1.jpg", "the owner's photo");
    const Files before = everyFileUnder(home / "album");
    ServerProcess server({"/usr/bin/python3", std::string(UPORMIVA_UPDATE_TEST_DIR) + "/hostile_ftp_server.py", "--root",
                          home.str(), "--full-file", kPreviousName});
    HttpServer http;
    TempDir dir;
    albumRelease(kGoodViewer, "2.1.57").write(dir / "ormiva.cab");
    std::string cabinet = readFile(dir / "ormiva.cab");
    cabinet.resize(std::max<std::size_t>(cabinet.size(), 50000), '\0');
    writeFile(http.root() / "ormiva" / "ormiva.cab", cabinet);
    writeFile(http.root() / "ormiva" / "version.txt", "2.1.57");
    PrivateTempFolder temp;
    RecordingView view;
    ProgressReporter progress(view);
    CSiteInfo site("Album", "127.0.0.1", server.port(), 1, "user", "secret", "/album");

    const RunResult result = RunUpdate(progress, {&site}, 0, http.url("/ormiva"));

    ASSERT_EQ(result.sites.at(0).state, SiteState::Failed);
    EXPECT_NE(result.sites.at(0).error.find("Cannot write .htupormiva-previous"), std::string::npos)
        << result.sites.at(0).error;
    EXPECT_EQ(everyFileUnder(home / "album"), before) << "the site as it was, and no empty map";
}

// An update that failed once its files were in place leaves its journal and what it names; the
// rollback of it removes them too, so the site is the old release alone.
TEST_F(Rollback, ARollbackAfterAFailedUpdateRemovesThatUpdatesJournal)
{
    ownedSite();
    const Files before = everyFileUnder(folder());
    publish(albumRelease(kGoodViewer, "2.1.57"), "2.1.57");
    ASSERT_EQ(update().sites.at(0).state, SiteState::Updated) << ::testing::PrintToString(errors());
    // What a run that failed writing version.txt leaves: the journal, and the new version.txt
    // under its temporary name.
    writeFile(folder() / ".htupormiva-0badf00d-9", "2.1.57");
    writeFile(folder() / ".htupormiva-journal", journalText("/album", {"/album/.htupormiva-0badf00d-9"}));

    const RollbackResult back = rollBack();

    EXPECT_EQ(back.outcome, RollbackOutcome::PutBack) << back.error;
    Files after = everyFileUnder(folder());
    after.erase(".htupormiva-manifest"); // the site had none before
    EXPECT_EQ(after, before) << "no journal nor temporary name is left";
}
