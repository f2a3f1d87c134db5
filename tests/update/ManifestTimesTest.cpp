#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

#include "net/ConnectSettings.h"
#include "net/FolderEntries.h"
#include "net/PeerTrustError.h"
#include "net/TransferSession.h"
#include "progress/ProgressReporter.h"
#include "sites/CSiteInfo.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/net/PyftpdlibPeer.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/upload/PrivateTempFolder.h"
#include "tests/upload/ReleaseSite.h"
#include "tests/upload/SiteTree.h"
#include "update/SiteConnection.h"
#include "update/UpdateRun.h"
#include "upload/SiteManifest.h"

namespace fs = std::filesystem;
using Kind = RecordingView::Event::Kind;

namespace {

struct TimesPeer
{
    const char* name;
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> make;

    friend std::ostream& operator<<(std::ostream& out, const TimesPeer& c) { return out << c.name; }
};

// The modification time of a file on the server's disk, in seconds since 1970.
std::int64_t diskSeconds(const fs::path& file)
{
    struct stat status{};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

void setDiskSeconds(const fs::path& file, std::int64_t seconds)
{
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

} // namespace

// What the manifest records of each file's time, and what the next run compares with it, on the
// servers sites live on: MLSD's modify fact over FTP (not vsftpd, which offers no MLSD: every
// file is sent there), a stat to the second over SFTP (OpenSSH, ProFTPD's mod_sftp), whose
// directory reads word only minutes.
class ManifestTimesOverPeers : public ::testing::TestWithParam<TimesPeer>
{
protected:
    ManifestTimesOverPeers()
        : peer(GetParam().make(skipReason))
        , progress(view)
    {
    }

    void SetUp() override
    {
        if (!peer) {
            if (runningUnderCi())
                FAIL() << skipReason;
            GTEST_SKIP() << skipReason;
        }
        const ConnectSettings reach = peer->connectSettings();
        site = std::make_unique<CSiteInfo>("Album", "127.0.0.1", reach.port, 1, reach.user, reach.password, "site");
        site->m_protocol = textOf(reach.protocol);
        if (reach.protocol == ConnectSettings::Protocol::Sftp) {
            TransferSession session;
            try {
                identifySite(session, *site);
            } catch (const PeerTrustError& untrusted) {
                trustPeer(*site, untrusted.identity());
            }
        }
        peer->put("site/version.txt", "2.1.50\r\n");
    }

    void publish(const GcabCabinet& package, const std::string& version)
    {
        writeFile(http.root() / "ormiva" / "version.txt", version + "\r\n");
        package.write(http.root() / "ormiva" / "ormiva.cab");
    }

    // An update of the site at an older build; the log of this run alone.
    std::string update()
    {
        progress.m_strLog.clear();
        const RunResult result = RunUpdate(progress, {site.get()}, 0, http.url("/ormiva"));
        EXPECT_EQ(result.outcome, RunOutcome::Completed) << ::testing::PrintToString(view.texts(Kind::Error));
        return progress.m_strLog;
    }

    fs::path folder() const { return peer->home() / "site"; }

    Manifest manifest() const
    {
        const std::optional<Manifest> read = parseManifest(readFile(folder() / kManifestName));
        EXPECT_TRUE(read.has_value());
        return read.value_or(Manifest{});
    }

    std::string skipReason;
    HttpServer http;
    std::unique_ptr<FtpPeer> peer;
    PrivateTempFolder temp;
    RecordingView view;
    ProgressReporter progress;
    std::unique_ptr<CSiteInfo> site;
};

// The manifest holds each file's time to the second as the server has it once the update ended,
// so a run right after the update, with no wait in between, sends nothing.
TEST_P(ManifestTimesOverPeers, EachFilesServerTimeIsRecordedAndTrustedRightAfter)
{
    publish(releasePackage(), "2.1.57");
    const std::string first = update();
    EXPECT_NE(first.find("Sent 12 files, 0 unchanged.\r\n"), std::string::npos) << first;
    const Manifest recorded = manifest();
    EXPECT_EQ(recorded.size(), 10u) << "every file of the release but the owner's templates";
    if (peer->listsFolderEntries()) {
        for (const auto& [path, entry] : recorded) {
            EXPECT_TRUE(isExactTime(entry.time)) << path << " " << entry.time;
            EXPECT_EQ(secondsOf(entry.time), diskSeconds(folder() / path)) << path << " " << entry.time;
        }
    }
    peer->put("site/version.txt", "2.1.50\r\n");

    const std::string second = update();

    const char* counts = peer->listsFolderEntries() ? "Sent 0 files, 12 unchanged.\r\n" : "Sent 10 files, 2 unchanged.\r\n";
    EXPECT_NE(second.find(counts), std::string::npos) << second;
    EXPECT_EQ(readFile(folder() / "version.txt"), "2.1.57");
    EXPECT_TRUE(temp.entries().empty()) << ::testing::PrintToString(temp.entries());
}

// The owner edits a file a second after the update ended, keeping its size: the next run sends
// it again, and nothing else.
TEST_P(ManifestTimesOverPeers, ASameSizeEditASecondAfterTheUpdateIsSent)
{
    const GcabCabinet release = releasePackage();
    publish(release, "2.1.57");
    update();
    const fs::path index = folder() / "index.php";
    const std::string sent = readFile(index);
    std::string edited = sent;
    edited[0] = edited[0] == 'X' ? 'Y' : 'X';
    const std::int64_t arrived = diskSeconds(index);
    writeFile(index, edited);
    setDiskSeconds(index, arrived + 1);
    peer->put("site/version.txt", "2.1.50\r\n");

    const std::string log = update();

    const char* counts = peer->listsFolderEntries() ? "Sent 1 file, 11 unchanged.\r\n" : "Sent 10 files, 2 unchanged.\r\n";
    EXPECT_NE(log.find(counts), std::string::npos) << log;
    EXPECT_EQ(readFile(index), sent);
}

// A file the new release no longer has, that nobody touched, goes aside with the old release;
// the log blames no owner for it.
TEST_P(ManifestTimesOverPeers, ADroppedFileNobodyTouchedGoesAside)
{
    GcabCabinet first = releasePackage();
    first.add("docs/old-notes.txt", "the old notes\n");
    publish(first, "2.1.57");
    update();
    ASSERT_TRUE(fs::exists(folder() / "docs" / "old-notes.txt"));

    publish(releasePackage(), "2.1.58");
    const std::string log = update();

    EXPECT_EQ(log.find("is no longer part of the release, but it was changed"), std::string::npos) << log;
    if (peer->listsFolderEntries()) {
        EXPECT_FALSE(fs::exists(folder() / "docs" / "old-notes.txt")) << log;
        EXPECT_NE(log.find("Put aside 1 file that the release no longer has.\r\n"), std::string::npos) << log;
    } else {
        EXPECT_TRUE(fs::exists(folder() / "docs" / "old-notes.txt")) << "no manifest is read: nothing is dropped";
    }
    EXPECT_EQ(readFile(folder() / "version.txt"), "2.1.58");
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ManifestTimesOverPeers,
    ::testing::Values(
        TimesPeer{"pyftpdlib", [](std::string&) -> std::unique_ptr<FtpPeer> { return std::make_unique<PyftpdlibPeer>(); }},
        TimesPeer{"vsftpd", [](std::string& why) -> std::unique_ptr<FtpPeer> { return VsftpdPeer::start(why); }},
        TimesPeer{"pureftpd", [](std::string& why) -> std::unique_ptr<FtpPeer> { return PureFtpdPeer::start(why); }},
        TimesPeer{"proftpd", [](std::string& why) -> std::unique_ptr<FtpPeer> { return ProftpdPeer::start(why); }},
        TimesPeer{"sshd_sftp", [](std::string& why) -> std::unique_ptr<FtpPeer> { return SshdPeer::start(why); }},
        TimesPeer{"proftpd_sftp",
                  [](std::string& why) -> std::unique_ptr<FtpPeer> {
                      return ProftpdPeer::start(why, {.sftp = true});
                  }}),
    [](const auto& info) { return std::string(info.param.name); });
