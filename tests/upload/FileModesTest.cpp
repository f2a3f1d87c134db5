#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/net/PyftpdlibPeer.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/GcabCabinet.h"
#include "tests/support/RecordingView.h"
#include "tests/support/TestBytes.h"
#include "tests/upload/RealServerRun.h"
#include "upload/FileModes.h"

namespace fs = std::filesystem;
using Kind = RecordingView::Event::Kind;

namespace {

// A server as hosts set it up, and whether it changes a file's mode when asked.
struct ModesPeer
{
    const char* name;
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> make;
    bool changesModes;

    friend std::ostream& operator<<(std::ostream& out, const ModesPeer& peer) { return out << peer.name; }
};

int modeOf(const fs::path& path)
{
    return static_cast<int>(fs::status(path).permissions() & fs::perms::mask) & 0777;
}

} // namespace

// The long listings of FTP's LIST and SFTP's directory reads give each file's bits by name.
TEST(FileModes, ListedModesReadsTheLettersOfEachFile)
{
    const std::string listing = "drwxr-xr-x    2 anna     www          4096 Jan  5 05:00 img\r\n"
                                "-rw-r--r--    1 anna     www          1234 Jan  5 05:00 index.php\r\n"
                                "-rw-------    1 anna     www            12 Jan  5 05:01 .htupormiva-0000abcd-1\r\n"
                                "-rwxr-sr-x    1 anna     www            12 Dec 26  2025 a name with spaces\r\n"
                                "lrwxrwxrwx    1 anna     www             9 Jan  5 05:00 link -> index.php\r\n"
                                // MLSD, as ProFTPD and Pure-FTPd word it; pyftpdlib gives no mode.
                                "modify=20270105050000;perm=adfrw;size=12;type=file;UNIX.mode=0640; photo.jpg\r\n"
                                "type=dir;UNIX.mode=0755; albums\r\n"
                                "type=file;size=12;modify=20270105050000; plain.txt\r\n"
                                // Found by fuzzing: a mode of more digits than any number holds, and a
                                // line that ends at the blank before the name.
                                "type=file;UNIX.mode=2026177777777777777777777777; huge.txt\r\n"
                                "type=file;UNIX.mode=0522 \r\n"
                                "-rw-r--r--    1 anna     www            12 Jan  5 05:00 \r\n";
    const std::map<std::string, int> modes = listedModes(listing);
    EXPECT_EQ(modes, (std::map<std::string, int>{{"index.php", 0644},
                                                 {".htupormiva-0000abcd-1", 0600},
                                                 {"a name with spaces", 0755},
                                                 {"photo.jpg", 0640}}));
}

class FileModesOnRealServers : public ::testing::TestWithParam<ModesPeer>
{
};

// A host whose umask makes every upload 0600: each replaced file keeps the bits of the old one,
// a new one gets those its folder's old files share, or 0644. Where the server changes no mode,
// the site stops before the renames, as it was, with a line that names the umask.
TEST_P(FileModesOnRealServers, TheAlbumStaysReadableUnderTheHostsUmask)
{
    std::string skipReason;
    const std::unique_ptr<FtpPeer> peer = GetParam().make(skipReason);
    if (!peer)
        GTEST_SKIP() << skipReason;
    GcabCabinet package;
    package.add("index.php", "<?php // new\n");
    package.add("img/logo.png", randomBytes(30000, 1));
    package.add("img/new.png", randomBytes(30000, 2));
    package.add("gallery/view.php", "<?php function view() {}\n");
    RealServerRun r(*peer, package, "2.1.57");
    r.addSite("site", {{"version.txt", "2.1.50"}, {"index.php", "<?php // old"}, {"img/logo.png", "old logo"}});
    const fs::path site = peer->home() / "site";
    fs::permissions(site / "version.txt", fs::perms(0644));
    fs::permissions(site / "index.php", fs::perms(0644));
    fs::permissions(site / "img/logo.png", fs::perms(0664));
    const Files before = r.site("site");

    const RunOutcome outcome = r.run();

    if (!GetParam().changesModes) {
        EXPECT_EQ(outcome, RunOutcome::Failed);
        const auto errors = r.view.texts(Kind::Error);
        ASSERT_EQ(errors.size(), 1u) << r.progress.m_strLog;
        EXPECT_NE(errors[0].find("The server's umask leaves "), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("the site is left as it was"), std::string::npos) << errors[0];
        EXPECT_EQ(r.site("site"), before);
        EXPECT_EQ(modeOf(site / "index.php"), 0644);
        return;
    }
    EXPECT_EQ(outcome, RunOutcome::Completed) << r.progress.m_strLog;
    EXPECT_EQ(modeOf(site / "index.php"), 0644) << "the bits of the file it replaced";
    EXPECT_EQ(modeOf(site / "img/logo.png"), 0664) << "the bits of the file it replaced";
    EXPECT_EQ(modeOf(site / "img/new.png"), 0664) << "the bits the folder's old files share";
    EXPECT_EQ(modeOf(site / "gallery/view.php"), 0644);
    EXPECT_EQ(modeOf(site / "custom.css"), 0644);
    EXPECT_EQ(modeOf(site / "version.txt"), 0644);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, FileModesOnRealServers,
    ::testing::Values(
        ModesPeer{"pyftpdlib", [](std::string&) -> std::unique_ptr<FtpPeer> { return std::make_unique<PyftpdlibPeer>(); },
                  true},
        ModesPeer{"vsftpd_local_umask_077",
                  [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                      VsftpdPeer::Options options;
                      options.localUmask = "077";
                      return VsftpdPeer::start(skipReason, options);
                  },
                  true},
        ModesPeer{"vsftpd_local_umask_077_without_chmod",
                  [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                      VsftpdPeer::Options options;
                      options.localUmask = "077";
                      options.chmodEnable = false;
                      return VsftpdPeer::start(skipReason, options);
                  },
                  false},
        ModesPeer{"proftpd_umask_077",
                  [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                      return ProftpdPeer::start(skipReason, {.umask = "077"});
                  },
                  true},
        // The peer's Pure-FTPd refuses SITE CHMOD (-R), as many hosts do.
        ModesPeer{"pureftpd_umask_177_without_chmod",
                  [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                      return PureFtpdPeer::start(skipReason, {.umask = "177:077"});
                  },
                  false},
        ModesPeer{"sshd_internal_sftp_u_077",
                  [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                      return SshdPeer::start(skipReason, {.umask = "077"});
                  },
                  true},
        ModesPeer{"sshd_internal_sftp_u_077_without_setstat",
                  [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                      return SshdPeer::start(skipReason, {.umask = "077", .deniedRequests = "setstat,fsetstat"});
                  },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A host that changes no mode is asked once a run: its later sites send no SITE CHMOD. Where
// nothing reads narrower than before (a umask of 022), its sites are updated all the same.
TEST(FileModesOnVsftpd, AHostThatRefusesChmodIsAskedOnceARun)
{
    std::string skipReason;
    VsftpdPeer::Options options;
    options.chmodEnable = false;
    const std::unique_ptr<VsftpdPeer> peer = VsftpdPeer::start(skipReason, options);
    if (!peer)
        GTEST_SKIP() << skipReason;
    GcabCabinet package;
    package.add("index.php", "<?php // new\n");
    package.add("img/logo.png", randomBytes(60000, 1));
    RealServerRun r(*peer, package, "2.1.57");
    for (const char* name : {"first", "second"}) {
        r.addSite(name, {{"version.txt", "2.1.50"}, {"img/logo.png", "old logo"}, {"custom.css", "/* the owner's */"}});
        fs::permissions(peer->home() / name / "img/logo.png", fs::perms(0664)); // wider than the umask gives
    }

    EXPECT_EQ(r.run(), RunOutcome::Completed) << r.progress.m_strLog;

    const std::string log = peer->log();
    std::size_t asked = 0;
    for (std::size_t at = log.find("SITE CHMOD"); at != std::string::npos; at = log.find("SITE CHMOD", at + 1))
        ++asked;
    EXPECT_EQ(asked, 1u) << log;
    EXPECT_EQ(modeOf(peer->home() / "second" / "img/logo.png"), 0644) << "as the server made it";
}
