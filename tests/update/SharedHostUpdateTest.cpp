#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "net/ConnectSettings.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/TestBytes.h"
#include "tests/upload/RealServerRun.h"
#include "tests/upload/ReleaseSite.h"
#include "tests/upload/SiteTree.h"

// Updates on the servers that shared hosts run, set up as cPanel (Pure-FTPd) and Plesk
// (ProFTPD) set them up, or with the restrictions some hosts add: what an owner keeps, what
// every update must get right on each of them.
namespace {

using Kind = RecordingView::Event::Kind;
using Encryption = ConnectSettings::Encryption;

constexpr const char* kReleaseVersionFile = "2.1.57\r\n";

// The paths of a tree, to show what differs without the bytes of its pictures.
std::string pathsOf(const Files& files)
{
    std::string paths;
    for (const auto& [path, bytes] : files)
        paths += path + " (" + std::to_string(bytes.size()) + " bytes)\n";
    return paths;
}

struct SharedHost
{
    const char* name;
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> make;
    const char* encryption = nullptr; // the site's Encryption setting; null: the one the peer names

    friend std::ostream& operator<<(std::ostream& out, const SharedHost& c) { return out << c.name; }
};

const std::vector<SharedHost> kSharedHosts = {
    {"vsftpd", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return VsftpdPeer::start(skipReason); }},
    {"pureftpd",
     [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return PureFtpdPeer::start(skipReason); }},
    {"pureftpd_explicit_tls",
     [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
         return PureFtpdPeer::start(skipReason, {.tls = Encryption::Explicit});
     }},
    {"proftpd", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return ProftpdPeer::start(skipReason); }},
    {"proftpd_explicit_tls",
     [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
         return ProftpdPeer::start(skipReason, {.tls = Encryption::Explicit});
     }},
    {"proftpd_explicit_if_available",
     [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
         return ProftpdPeer::start(skipReason, {.tls = Encryption::Explicit});
     },
     "explicit-if-available"},
};

class SharedHostUpdate : public ::testing::TestWithParam<SharedHost>
{
protected:
    void SetUp() override
    {
        peer = GetParam().make(skipReason);
        if (!peer)
            GTEST_SKIP() << skipReason;
    }

    CSiteInfo& addSite(RealServerRun& r, const std::string& name, const Files& files)
    {
        CSiteInfo& site = r.addSite(name, files);
        if (GetParam().encryption != nullptr)
            site.m_encryption = GetParam().encryption;
        return site;
    }

    std::string skipReason;
    std::unique_ptr<FtpPeer> peer;
};

// The owner's templates and custom.css stay; a site without them (a new one, without a manifest
// too) gets the release's and the stock custom.css; every update completes.
TEST_P(SharedHostUpdate, KeepsTheOwnersTemplatesAndCustomCss)
{
    const GcabCabinet package = releasePackage();
    RealServerRun r(*peer, package, kReleaseVersionFile);
    const Files owned{{"version.txt", "2.1.50"},
                      {"t_index.php", "<?php // the owner's index template\n"},
                      {"T_Showimg.PHP", "<?php // the owner's viewer template\n"},
                      {"custom.css", "body { color: #123456; }\n"}};
    addSite(r, "owned", owned);
    addSite(r, "bare", {{"version.txt", "2.1.50"}});

    EXPECT_EQ(r.run(), RunOutcome::Completed);

    EXPECT_TRUE(r.view.texts(Kind::Error).empty()) << ::testing::PrintToString(r.view.texts(Kind::Error));
    expectSameTree(r.site("owned"), expectedSite(package, owned));
    expectSameTree(r.site("bare"), expectedSite(package, {}));

    // The next release sends neither template again, nor custom.css.
    r.publish(package, "2.1.58\r\n");
    r.progress.m_strLog.clear();
    EXPECT_EQ(r.run(), RunOutcome::Completed);
    EXPECT_TRUE(r.view.texts(Kind::Error).empty()) << ::testing::PrintToString(r.view.texts(Kind::Error));
    Files expected = expectedSite(package, owned);
    expected["version.txt"] = "2.1.58";
    expectSameTree(r.site("owned"), expected);
    if (peer->listsFolderEntries()) {
        EXPECT_EQ(occurrences(r.progress.m_strLog, "Sent 0 files, 12 unchanged.\r\n"), 2) << r.progress.m_strLog;
    }
}

// A text file of the release with a CR that no LF follows: whatever the server's ASCII mode makes
// of its line ends, the size check accepts it and the update completes.
TEST_P(SharedHostUpdate, ALoneCarriageReturnInATextFileIsNoShortFile)
{
    GcabCabinet package = releasePackage();
    package.add("css/old-mac.css", "a {}\rb {}\r\nc {}\n");
    RealServerRun r(*peer, package, kReleaseVersionFile);
    addSite(r, "site", {{"version.txt", "2.1.50"}});

    EXPECT_EQ(r.run(), RunOutcome::Completed);

    EXPECT_TRUE(r.view.texts(Kind::Error).empty()) << ::testing::PrintToString(r.view.texts(Kind::Error));
    const Files site = r.site("site");
    expectSameTree(site, expectedSite(package, {}));
    ASSERT_EQ(site.count("css/old-mac.css"), 1u);
    EXPECT_EQ(site.at("css/old-mac.css"), peer->storedText("a {}\rb {}\r\nc {}\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Peers, SharedHostUpdate, ::testing::ValuesIn(kSharedHosts),
                         [](const auto& info) { return std::string(info.param.name); });

// ProFTPD as it comes (AllowOverwrite off) replaces no file by an upload or a rename: each old
// file is deleted just before its new one takes its name, version.txt, custom.css and the
// manifest included, on the first update and on the next.
TEST(SharedHostUpdateProftpd, ADefaultProftpdThatOverwritesNothingGetsEveryNewFile)
{
    std::string skipReason;
    const auto peer = ProftpdPeer::start(skipReason, {.allowOverwrite = false});
    if (!peer)
        GTEST_SKIP() << skipReason;
    const GcabCabinet package = releasePackage();
    RealServerRun r(*peer, package, kReleaseVersionFile);
    const Files before{{"version.txt", "2.1.50"}, {"index.php", "<?php // old\n"}, {"gallery/photo.png", "old"}};
    r.addSite("site", before);

    EXPECT_EQ(r.run(), RunOutcome::Completed);

    EXPECT_TRUE(r.view.texts(Kind::Error).empty()) << ::testing::PrintToString(r.view.texts(Kind::Error));
    expectSameTree(r.site("site"), expectedSite(package, before));

    r.publish(package, "2.1.58\r\n");
    EXPECT_EQ(r.run(), RunOutcome::Completed);

    EXPECT_TRUE(r.view.texts(Kind::Error).empty()) << ::testing::PrintToString(r.view.texts(Kind::Error));
    Files expected = expectedSite(package, before);
    expected["version.txt"] = "2.1.58";
    expectSameTree(r.site("site"), expected);
    EXPECT_TRUE(r.temporaryFiles().empty()) << ::testing::PrintToString(r.temporaryFiles());
}

// Pure-FTPd with dot files refused (-x) can take neither the release's .htaccess nor our
// temporary names: the update stops with the site as it was and says that the host must allow
// names starting with a dot, with safe replacement or without it.
TEST(SharedHostUpdatePureFtpd, RefusedDotFilesStopTheUpdateWithTheSiteAsItWas)
{
    for (const int safeReplace : {1, 0}) {
        SCOPED_TRACE("SafeReplace=" + std::to_string(safeReplace));
        std::string skipReason;
        const auto peer = PureFtpdPeer::start(skipReason, {.refusesDotFiles = true});
        if (!peer)
            GTEST_SKIP() << skipReason;
        RealServerRun r(*peer, releasePackage(), kReleaseVersionFile);
        const Files before{{"version.txt", "2.1.50"}, {"index.php", "<?php // old\n"}};
        r.addSite("site", before).m_safeReplace = safeReplace;

        EXPECT_EQ(r.run(), RunOutcome::Failed);

        const auto errors = r.view.texts(Kind::Error);
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().find("names starting with a dot"), std::string::npos) << errors.back();
        const Files after = r.site("site");
        EXPECT_TRUE(after == before) << pathsOf(after);
        EXPECT_TRUE(r.temporaryFiles().empty()) << ::testing::PrintToString(r.temporaryFiles());
    }
}

} // namespace
