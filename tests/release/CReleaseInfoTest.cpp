/*
 * Runs CReleaseInfo records against a loopback HTTP server and checks what they fetch, keep,
 * report and leave on disk. A test publishes files under the server's ormiva folder, makes a
 * record and asks it for the version, build or package. It then compares the answers with the
 * server's request counts, the recording view and the reporter's log. Files have to be published
 * before the record asks for them. The package file lasts as long as its record, so tests that
 * check its removal copy the path first and then reset the record.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/TransferSession.h"
#include "release/CReleaseInfo.h"
#include "tests/support/ScopedCurrentDir.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/HttpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/support/TempDir.h"
#include "progress/ProgressReporter.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = RecordingView::Event::Kind;

namespace {

// Makes a repeatable package body: byte i is i * 7 + 3, cut to eight bits, so it starts 3, 10, 17
// and wraps at i = 37 to 6. As 7 is odd, a run of 256 bytes holds every byte value, zero and line
// ends included, and a transfer that treated the body as text would show.
std::string packageOf(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// A release server on loopback, a reporter on a recording view and a private temporary folder
// for the package, as one update run has them.
class ReleaseSourceTest : public ::testing::Test
{
protected:
    std::string releaseUrl() const { return server.url("/ormiva"); }
    // The error lines end with the release folder address itself, scheme and all.
    std::string shownAddress() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/ormiva"; }
    void publish(const std::string& name, const std::string& bytes) { writeFile(server.root() / "ormiva" / name, bytes); }
    int requests(const std::string& name) const { return server.requestCount("/ormiva/" + name); }
    std::unique_ptr<CReleaseInfo> newRecord() { return std::make_unique<CReleaseInfo>(&reporter, releaseUrl()); }

    // The order of the members matters: temp has to exist before TMPDIR is set to its path, and
    // view before the reporter that is built on it. Records are locals of the tests, so they end
    // before the reporter they point to.
    HttpServer server;
    TempDir temp;
    ScopedEnvironment tmpdir{"TMPDIR", temp.str()};
    RecordingView view;
    ProgressReporter reporter{view};
    TransferSession session;
};

TEST_F(ReleaseSourceTest, VersionAndPackageAreFetchedOncePerRecord)
{
    // The trailing blanks and the second line must both be absent from the version: only "2.1.57"
    // may come back.
    publish("version.txt", "2.1.57  \r\nnot read\r\n");
    const std::string package = packageOf(60000);
    publish("ormiva.cab", package);
    auto release = newRecord();

    EXPECT_EQ(release->GetLatestVersion(session), "2.1.57");
    EXPECT_EQ(release->GetLatestBuild(session), 57);
    const std::string path = release->GetPackage(session);
    ASSERT_FALSE(path.empty());
    // In the run's private folder, made by the reporter inside the temporary folder.
    EXPECT_EQ(fs::path(path).parent_path().parent_path(), temp.path());
    // The mask leaves just the nine permission bits to compare: 0700 for the folder and, below,
    // 0600 for the file.
    EXPECT_EQ(fs::status(fs::path(path).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readFile(path), package);
    EXPECT_EQ(view.texts(Kind::Operation),
              (std::vector<std::string>{"Downloading latest Ormiva code", "Ormiva code downloaded successfully"}));
    EXPECT_EQ(reporter.m_strLog, "Downloading latest Ormiva code...\r\nOrmiva code downloaded successfully...\r\n");
    EXPECT_EQ(view.count(Kind::Error), 0);

    // Forgets the first round's events, so that the emptiness check below speaks for the repeated
    // calls alone.
    view.events.clear();
    EXPECT_EQ(release->GetLatestVersion(session), "2.1.57");
    EXPECT_EQ(release->GetLatestBuild(session), 57);
    EXPECT_EQ(release->GetPackage(session), path);
    EXPECT_TRUE(view.events.empty()) << "a cached answer shows nothing";
    EXPECT_EQ(requests("version.txt"), 2) << "once, and once more when the package is in";
    EXPECT_EQ(requests("ormiva.cab"), 1);

    // Ends the record while the temporary folder still exists; otherwise the folder's own removal
    // could hide a package left behind. symlink_status does not follow links, so even a dangling
    // link would count as left.
    release.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the package goes with the record";
}

// The download is written in large blocks: whatever its size against a block, every byte lands,
// the last short block included.
TEST_F(ReleaseSourceTest, APackageOfAnySizeLandsWhole)
{
    publish("version.txt", "2.1.57\r\n");
    constexpr std::size_t kBlock = 256 * 1024;
    // The sizes are 50000, the smallest package accepted, then 262143, 262144 and 262145 around
    // one block, and 1048583, which is four blocks and seven bytes.
    for (const std::size_t size : {std::size_t(50000), kBlock - 1, kBlock, kBlock + 1, 4 * kBlock + 7}) {
        SCOPED_TRACE(size);
        const std::string package = packageOf(size);
        publish("ormiva.cab", package);
        // A fresh record for each size, since one that has its package answers from what it keeps
        // and would not fetch the next.
        auto release = newRecord();
        const std::string path = release->GetPackage(session);
        ASSERT_FALSE(path.empty());
        // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not up to a megabyte
        // of bytes.
        EXPECT_TRUE(readFile(path) == package) << fs::file_size(path) << " bytes of " << size;
    }
}

struct VersionCase
{
    const char* name;
    std::string body;
    std::string version;
    std::int32_t build;
    bool invalidReported; // "Invalid version data ..." once
    int fetches;          // requests after GetLatestVersion and GetLatestBuild
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a parameter; it has to
// stay in the namespace of VersionCase.
void PrintTo(const VersionCase& c, std::ostream* out)
{
    *out << c.name;
}

class VersionFileTest : public ReleaseSourceTest, public ::testing::WithParamInterface<VersionCase>
{
};

// Follows one version.txt body through both questions. A version that is not empty is kept, so the
// build is worked out without another request; an empty one is not, so GetLatestBuild fetches
// again and the count is 2.
TEST_P(VersionFileTest, FirstLineGivesVersionAndBuild)
{
    const VersionCase& c = GetParam();
    publish("version.txt", c.body);
    auto release = newRecord();

    // Asked the way the update run asks: both before either answer is looked at.
    const std::string version = release->GetLatestVersion(session);
    const std::int32_t build = release->GetLatestBuild(session);

    EXPECT_EQ(version, c.version);
    EXPECT_EQ(build, c.build);
    EXPECT_EQ(requests("version.txt"), c.fetches);
    if (c.invalidReported) {
        // Nothing stands between " : " and the line end, because the transfer itself succeeded and
        // there is no failure text to add.
        const std::string line = "Error: Invalid version data retrieved from " + shownAddress() + " : \r\n";
        EXPECT_EQ(view.texts(Kind::Error), std::vector<std::string>{line});
        EXPECT_EQ(reporter.m_strLog, line);
    } else {
        EXPECT_EQ(view.count(Kind::Error), 0);
        EXPECT_EQ(reporter.m_strLog, "");
    }
}

// Only a build of 0 counts as invalid: "2.1.-3" gives -3 and passes, "2.1.0" is reported. The
// over-long line has 6 + 4091 = 4097 bytes; its first 4096 are kept as the version, but the build
// is 0 although the text begins "2.1.57". The last argument names the cases, so names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionFileTest,
    ::testing::Values(
        VersionCase{"Plain", "2.1.57\r\n", "2.1.57", 57, false, 1},
        VersionCase{"BlanksTrimmedLfOnly", " \t2.1.57b  \nnext\n", "2.1.57b", 57, false, 1},
        VersionCase{"NoLineEnd", "3.0.9", "3.0.9", 9, false, 1},
        VersionCase{"NegativeBuildAccepted", "2.1.-3\r\n", "2.1.-3", -3, false, 1},
        VersionCase{"EmptyFileFetchedTwiceUnreported", "", "", 0, false, 2},
        VersionCase{"EmptyFirstLine", "\r\n2.1.57\r\n", "", 0, false, 2},
        VersionCase{"BlankFirstLine", " \t \r\n2.1.57\r\n", "", 0, false, 2},
        VersionCase{"NoDot", "2157\r\n", "2157", 0, true, 1},
        VersionCase{"NothingAfterTheLastDot", "2.1.\r\n", "2.1.", 0, true, 1},
        VersionCase{"ZeroBuild", "2.1.0\r\n", "2.1.0", 0, true, 1},
        // A first line of 4096 bytes is a line; one byte more, and it is no version text.
        VersionCase{"AsLongAsALineMayBe", "2.1.57" + std::string(4090, ' ') + "\r\n", "2.1.57", 57, false, 1},
        VersionCase{"LongerThanALine", "2.1.57" + std::string(4091, 'x') + "\r\n", "2.1.57" + std::string(4090, 'x'),
                    0, true, 1},
        VersionCase{"BlanksLongerThanALine", std::string(5000, ' ') + "2.1.57\r\n", "", 0, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Sites side by side ask for the package at once, each with its own session and reporting: one
// downloads and says so in its own log, the others wait and get the same file, from the run's folder.
TEST_F(ReleaseSourceTest, SitesAskingAtOnceShareOneDownload)
{
    publish("version.txt", "2.1.57\r\n");
    const std::string package = packageOf(300000);
    publish("ormiva.cab", package);
    auto release = newRecord();
    // Settles the version on this thread first, so that the threads below start with only the
    // package left to get.
    ASSERT_EQ(release->GetLatestBuild(session), 57);

    constexpr std::size_t kSites = 6;
    // What one site owns. The view is declared before the reporter that uses it, so it is also
    // destroyed after it.
    struct Site
    {
        RecordingView view;
        std::unique_ptr<ProgressReporter> progress;
        TransferSession session;
        std::string path;
    };
    // Held by pointer so that a Site stays at its address while the vector grows; its reporter
    // refers to the view inside it.
    std::vector<std::unique_ptr<Site>> sites;
    for (std::size_t i = 0; i < kSites; ++i) {
        sites.push_back(std::make_unique<Site>());
        // The run's reporter is passed as the second argument; the package then lands in the run's
        // folder, while the messages stay in the site's own log.
        sites.back()->progress = std::make_unique<ProgressReporter>(sites.back()->view, reporter);
    }
    // A starting gate: the threads spin until it opens, which makes their calls overlap as closely
    // as possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (const auto& site : sites) {
        // The site pointer is captured by value, because the loop variable has moved on by the
        // time the thread runs. A thread writes only to its own site.
        threads.emplace_back([&, s = site.get()] {
            while (!go.load())
                std::this_thread::yield();
            s->path = release->GetPackage(s->session, *s->progress);
        });
    }
    go = true;
    // The paths, views and logs are plain data, so they may be read only after the joins.
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(requests("ormiva.cab"), 1);
    int said = 0;
    for (const auto& site : sites) {
        EXPECT_EQ(site->path, sites.front()->path);
        EXPECT_EQ(site->view.count(Kind::Error), 0);
        // A log with text in it marks the site that did the download; the sites that waited have
        // an empty one.
        if (!site->progress->m_strLog.empty()) {
            ++said;
            EXPECT_EQ(site->progress->m_strLog,
                      "Downloading latest Ormiva code...\r\nOrmiva code downloaded successfully...\r\n");
        }
    }
    EXPECT_EQ(said, 1) << "the download is said once, by the site that made it";
    ASSERT_FALSE(sites.front()->path.empty());
    EXPECT_EQ(readFile(sites.front()->path), package);
    EXPECT_EQ(fs::path(sites.front()->path).parent_path().parent_path(), temp.path());
    EXPECT_TRUE(reporter.m_strLog.empty()) << "the run's own log is not the sites'";
    sites.clear(); // the sites' reporting ends before the run's folder, as in a run
}

// A failed fetch is not remembered: GetLatestBuild finds no version, tries again and reports
// again, hence two error lines.
TEST_F(ReleaseSourceTest, UnreachableServerIsReportedByVersionAndAgainByBuild)
{
    HttpServer gone;
    // The address is taken while the server still runs, and the record is built by hand because
    // newRecord points to the fixture's live server.
    const std::string url = gone.url("/ormiva");
    gone.stop(); // nothing listens on its port any more
    CReleaseInfo release(&reporter, url);

    EXPECT_EQ(release.GetLatestVersion(session), "");
    EXPECT_EQ(release.GetLatestBuild(session), 0);

    const auto errors = view.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 2u);
    const std::string prefix = "Error: Unable to get current Ormiva version from " + url + " : ";
    for (const auto& line : errors) {
        EXPECT_THAT(line, StartsWith(prefix));
        // The 2 is for the closing line end, so the line must hold at least one character of
        // reason beyond the prefix.
        EXPECT_GT(line.size(), prefix.size() + 2) << "the failure's own text follows";
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    }
    EXPECT_EQ(reporter.m_strLog, errors[0] + errors[1]);
    EXPECT_TRUE(release.m_strVersion.empty());
}

TEST_F(ReleaseSourceTest, MissingVersionFileIsReportedWithTheStatus)
{
    // Nothing is published, so the server does answer, but with a 404. Unlike an unreachable
    // server, this tests that an HTTP error status counts as a failure and not as version text.
    auto release = newRecord();

    EXPECT_EQ(release->GetLatestVersion(session), "");

    const auto errors = view.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], StartsWith("Error: Unable to get current Ormiva version from " + shownAddress() + " : "));
    EXPECT_THAT(errors[0], HasSubstr("404"));
}

struct PackageCase
{
    const char* name;
    std::size_t size; // served as ormiva.cab
    bool accepted;
};

void PrintTo(const PackageCase& c, std::ostream* out)
{
    *out << c.name;
}

class PackageSizeTest : public ReleaseSourceTest, public ::testing::WithParamInterface<PackageCase>
{
};

// Checks both sides of the size floor. No version.txt is published, and an accepted package must
// still report no error.
TEST_P(PackageSizeTest, ShortPackagesAreRejectedAndEveryPackageGoesWithTheRecord)
{
    const PackageCase& c = GetParam();
    const std::string package = packageOf(c.size);
    publish("ormiva.cab", package);
    auto release = newRecord();

    const std::string path = release->GetPackage(session);

    // A copy, since the member it comes from is gone once the record is reset below.
    const std::string recorded = release->m_strPackage;
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(readFile(recorded), package) << "stored as it came, rejected or not";
    if (c.accepted) {
        EXPECT_EQ(path, recorded);
        EXPECT_EQ(view.count(Kind::Error), 0);
    } else {
        EXPECT_EQ(path, "");
        EXPECT_EQ(view.texts(Kind::Error), std::vector<std::string>{
            "Error: Invalid Ormiva binaries were retrieved from " + shownAddress() + " : \r\n"});
        // The view still shows the start of the download: a rejected package must not be announced
        // as a success.
        EXPECT_EQ(view.operation, "Downloading latest Ormiva code");
    }

    release.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(recorded)));
}

// The floor is 50000 bytes, inclusive: 49999 is refused and 50000 accepted. The sizes 50001 and
// 3145745 show that a package need not be a whole number of 1024-byte blocks.
INSTANTIATE_TEST_SUITE_P(
    Floor, PackageSizeTest,
    ::testing::Values(
        PackageCase{"Empty", 0, false},
        PackageCase{"OneBlock", 1024, false},
        PackageCase{"JustBelow", 49999, false},
        PackageCase{"Exactly50000", 50000, true},
        PackageCase{"NotAWholeBlock", 50001, true},
        PackageCase{"Large", 3 * 1024 * 1024 + 17, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed package download is reported with the same prefix as a failed version fetch. The file
// is already there when the transfer fails, so the record has to remove it even though GetPackage
// returned no path.
TEST_F(ReleaseSourceTest, MissingPackageIsReportedAndItsFileStillGoesWithTheRecord)
{
    auto release = newRecord();

    EXPECT_EQ(release->GetPackage(session), "");

    const auto errors = view.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], StartsWith("Error: Unable to get current Ormiva version from " + shownAddress() + " : "));
    EXPECT_THAT(errors[0], HasSubstr("404"));
    const std::string recorded = release->m_strPackage;
    ASSERT_FALSE(recorded.empty());
    EXPECT_TRUE(fs::exists(recorded)) << "kept until the record ends";

    release.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(recorded)));
}

// A rejected package is not kept as the answer, so the second call goes back to the server but
// reuses the recorded name.
TEST_F(ReleaseSourceTest, CallAfterARejectedDownloadTriesAgainIntoTheSameFile)
{
    publish("ormiva.cab", packageOf(49999));
    auto release = newRecord();
    ASSERT_EQ(release->GetPackage(session), "");
    const std::string recorded = release->m_strPackage;

    const std::string package = packageOf(50000);
    publish("ormiva.cab", package);
    EXPECT_EQ(release->GetPackage(session), recorded);
    // Exact equality shows that the file was overwritten: appending would leave 49999 + 50000 =
    // 99999 bytes.
    EXPECT_EQ(readFile(recorded), package);
    EXPECT_EQ(requests("ormiva.cab"), 2);
}

TEST_F(ReleaseSourceTest, WithoutATemporaryFolderThePackageGoesToTheCurrentFolder)
{
    const std::string package = packageOf(50000);
    publish("ormiva.cab", package);
    TempDir work;
    ScopedCurrentDir cwd(work.path());
    // Points TMPDIR at a folder that does not exist, over the fixture's setting, for the length of
    // this test.
    ScopedEnvironment missing("TMPDIR", (temp / "missing").string());
    auto release = newRecord();

    const std::string path = release->GetPackage(session);

    // regex_match has to cover the whole path, so this also proves that it is a bare file name
    // with no folder in front.
    EXPECT_TRUE(std::regex_match(path, std::regex("ormv_[0-9a-f]+\\.tmp"))) << path;
    EXPECT_EQ(readFile(work / path), package);
    // The package path is relative, so the record must end while the current folder is still work;
    // otherwise its removal would look elsewhere.
    release.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / path)));
}

TEST_F(ReleaseSourceTest, LinkPlantedAtThePackageNameIsNotFollowed)
{
    publish("ormiva.cab", packageOf(50000));
    TempDir work;
    ScopedCurrentDir cwd(work.path());
    ScopedEnvironment missing("TMPDIR", (temp / "missing").string());
    // Without a temporary folder the name is predictable from the clock: plant a link on every
    // name the next minutes can give.
    const fs::path victim = work / "victim";
    writeFile(victim, "precious");
    const auto now = static_cast<unsigned long long>(std::time(nullptr));
    // Covers 122 seconds, from one before now to 120 after, so that the name still hits a link if
    // the clock ticks on before the download. The time goes in as hexadecimal: 255 would give
    // ormv_ff.tmp.
    for (unsigned long long t = now - 1; t <= now + 120; ++t) {
        char name[64];
        std::snprintf(name, sizeof name, "ormv_%llx.tmp", t);
        fs::create_symlink(victim, work / name);
    }
    auto release = newRecord();

    EXPECT_EQ(release->GetPackage(session), "");

    EXPECT_EQ(readFile(victim), "precious");
    const auto errors = view.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], StartsWith("Error: Unable to get current Ormiva version from " + shownAddress() + " : "));
    // The error names the file that could not be written, which tells this failure from one of the
    // server's.
    EXPECT_THAT(errors[0], HasSubstr(release->m_strPackage));
    // Built before the reset, while the record can still tell which of the links it met.
    const fs::path link = work / release->m_strPackage;
    release.reset();
    // fs::exists on the bare path would follow the link and ask about victim; symlink_status asks
    // about the link itself. The victim's text is then read once more, because removal must not
    // reach through the link either.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link itself is removed";
    EXPECT_EQ(readFile(victim), "precious");
}

} // namespace
