#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/ConnectSettings.h"
#include "net/PeerTrustError.h"
#include "net/TransferSession.h"
#include "sites/CSiteInfo.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/support/TestBytes.h"
#include "tests/upload/PrivateTempFolder.h"
#include "tests/upload/ReleaseSite.h"
#include "tests/upload/SiteTree.h"
#include "progress/ProgressReporter.h"
#include "update/SiteConnection.h"
#include "upload/SiteManifest.h"
#include "update/UpdateRun.h"

// Whole updates on the servers of shared hosts, as cPanel (Pure-FTPd) and Plesk (ProFTPD) run
// them, plain and with explicit TLS: the owner's templates and custom.css stay the owner's, the
// first update of a site over TLS goes through, and only what changed is sent the next time.
namespace {

using Kind = RecordingView::Event::Kind;
using Encryption = ConnectSettings::Encryption;

constexpr const char* kReleaseVersionFile = "2.1.57\r\n";
constexpr const char* kNextVersionFile = "2.1.58\r\n";
constexpr const char* kOwnersTemplate = "<?php // the owner's own index template\n";
constexpr const char* kOwnersStyles = "/* the owner's own styles */\n";

using MakePeer = std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)>;

struct HostPeer
{
    const char* name;
    MakePeer make;

    friend std::ostream& operator<<(std::ostream& out, const HostPeer& c) { return out << c.name; }
};

// The release after releasePackage(): index.php changed, a new picture, the rest as it was.
GcabCabinet nextPackage()
{
    const GcabCabinet release = releasePackage();
    GcabCabinet next;
    for (const auto& [path, data] : release.files())
        next.add(path, path == "index.php" ? "<?php\ninclude 'gallery/view.php'; // 2.1.58\n?>\n" : data);
    next.add("gallery/new.jpg", randomBytes(3000, 9));
    return next;
}

std::vector<std::string> leftoversIn(const Files& files)
{
    std::vector<std::string> found;
    for (const auto& [path, bytes] : files) {
        const std::string leaf = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        if (leaf.rfind(".htupormiva-", 0) == 0 && leaf != kManifestName)
            found.push_back(path);
        if (leaf.rfind("upormiva-probe", 0) == 0)
            found.push_back(path);
    }
    return found;
}

// A site on a peer, trusted where the server speaks TLS, and the release on a local server.
class HostSite
{
public:
    explicit HostSite(FtpPeer& peer)
        : progress(view)
        , m_peer(peer)
    {
        const ConnectSettings reach = peer.connectSettings();
        site = std::make_unique<CSiteInfo>("Album", "127.0.0.1", reach.port, 1, reach.user, reach.password, "site");
        site->m_protocol = textOf(reach.protocol);
        site->m_encryption = textOf(reach.encryption);
        if (reach.encryption != Encryption::None) {
            TransferSession session;
            try {
                identifySite(session, *site);
            } catch (const PeerTrustError& e) {
                trustPeer(*site, e.identity());
            }
        }
    }

    void publish(const GcabCabinet& package, const std::string& versionFile = kReleaseVersionFile)
    {
        writeFile(http.root() / "ormiva" / "version.txt", versionFile);
        package.write(http.root() / "ormiva" / "ormiva.cab");
    }

    RunOutcome update()
    {
        progress.m_strLog.clear();
        return RunUpdate(progress, {site.get()}, 0, http.url("/ormiva")).outcome;
    }

    Files files() const { return filesUnder(m_peer.home() / "site"); }
    bool logHas(const std::string& text) const { return progress.m_strLog.find(text) != std::string::npos; }
    std::vector<std::string> errors() const { return view.texts(Kind::Error); }

    HttpServer http;
    PrivateTempFolder temp;
    RecordingView view;
    ProgressReporter progress;
    std::unique_ptr<CSiteInfo> site;

private:
    FtpPeer& m_peer;
};

class SharedHostUpdate : public ::testing::TestWithParam<HostPeer>
{
protected:
    SharedHostUpdate()
        : peer(GetParam().make(skipReason))
    {
    }

    void SetUp() override
    {
        if (!peer)
            GTEST_SKIP() << skipReason;
        host = std::make_unique<HostSite>(*peer);
    }

    std::string skipReason;
    std::unique_ptr<FtpPeer> peer;
    std::unique_ptr<HostSite> host;
};

} // namespace

// Pure-FTPd answers NLST of a file 550 whether it is there or not; a site's first update over
// ProFTPD with TLS met the manifest it does not have yet. Neither may cost the owner a file.
TEST_P(SharedHostUpdate, KeepsTheOwnersFilesAndSendsOnlyWhatChangedTheNextTime)
{
    peer->put("site/version.txt", "2.1.50");
    peer->put("site/t_index.php", kOwnersTemplate);
    peer->put("site/custom.css", kOwnersStyles);
    const Files before = host->files();
    const GcabCabinet package = releasePackage();
    host->publish(package);

    ASSERT_EQ(host->update(), RunOutcome::Completed) << ::testing::PrintToString(host->errors());

    EXPECT_TRUE(host->errors().empty()) << ::testing::PrintToString(host->errors());
    EXPECT_TRUE(host->logHas("Sent 11 files, 1 unchanged.\r\n")) << host->progress.m_strLog;
    Files site = host->files();
    EXPECT_EQ(site["t_index.php"], kOwnersTemplate);
    EXPECT_EQ(site["custom.css"], kOwnersStyles);
    expectSameTree(site, expectedSite(package, before));
    EXPECT_TRUE(leftoversIn(site).empty()) << ::testing::PrintToString(leftoversIn(site));

    // The next release: the templates, the owner's and the one sent, are not sent again.
    const Files installed = host->files();
    const GcabCabinet next = nextPackage();
    host->publish(next, kNextVersionFile);
    ASSERT_EQ(host->update(), RunOutcome::Completed) << ::testing::PrintToString(host->errors());
    EXPECT_TRUE(host->logHas("Sent 2 files, 11 unchanged.\r\n")) << host->progress.m_strLog;
    Files expected = expectedSite(next, installed);
    expected["version.txt"] = "2.1.58";
    site = host->files();
    EXPECT_EQ(site["t_index.php"], kOwnersTemplate);
    EXPECT_EQ(site["custom.css"], kOwnersStyles);
    expectSameTree(site, expected);
}

// Pure-FTPd drops every CR of an ASCII upload, also one that ends no line; ProFTPD keeps that one.
// Either is the file whole.
TEST_P(SharedHostUpdate, TextWithACarriageReturnInsideALineArrivesWhole)
{
    peer->put("site/version.txt", "2.1.50");
    GcabCabinet package = releasePackage();
    const std::string text = "<?php\r\n$s = \"a\rb\";\r\n";
    package.add("lone.php", text);
    host->publish(package);

    ASSERT_EQ(host->update(), RunOutcome::Completed) << ::testing::PrintToString(host->errors());

    EXPECT_EQ(host->files()["lone.php"], peer->storedText(text));
    EXPECT_EQ(host->files()["version.txt"], kLatest);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SharedHostUpdate,
    ::testing::Values(
        HostPeer{"pureftpd", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                     return PureFtpdPeer::start(skipReason);
                 }},
        HostPeer{"pureftpd_explicit_tls",
                 [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                     return PureFtpdPeer::start(skipReason, {.tls = Encryption::Explicit});
                 }},
        HostPeer{"proftpd", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                     return ProftpdPeer::start(skipReason);
                 }},
        HostPeer{"proftpd_explicit_tls",
                 [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                     return ProftpdPeer::start(skipReason, {.tls = Encryption::Explicit});
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct OverwriteCase
{
    const char* name;
    Encryption tls;

    friend std::ostream& operator<<(std::ostream& out, const OverwriteCase& c) { return out << c.name; }
};

class NoOverwriteUpdate : public ::testing::TestWithParam<OverwriteCase>
{
};

} // namespace

// ProFTPD's own default, AllowOverwrite off, refuses to write or rename over an existing file:
// every old file is renamed aside to its kept name just before its new one takes its name,
// version.txt too, so nothing of the site is deleted; the next update does the same.
TEST_P(NoOverwriteUpdate, ReplacesEveryFileTheVersionIncluded)
{
    std::string skipReason;
    const auto peer = ProftpdPeer::start(skipReason, {.tls = GetParam().tls, .allowOverwrite = false});
    if (!peer)
        GTEST_SKIP() << skipReason;
    peer->put("site/version.txt", "2.1.50");
    peer->put("site/index.php", "<?php // the old front page\n");
    const Files before = filesUnder(peer->home() / "site");
    HostSite host(*peer);
    const GcabCabinet package = releasePackage();
    host.publish(package);

    ASSERT_EQ(host.update(), RunOutcome::Completed) << ::testing::PrintToString(host.errors());
    EXPECT_FALSE(host.logHas("each old file is deleted just before its new one takes its name")) << host.progress.m_strLog;
    EXPECT_EQ(everyFileUnder(peer->home() / "site").count(".htupormiva-previous"), 1u);
    expectSameTree(host.files(), expectedSite(package, before));

    const Files installed = host.files();
    const GcabCabinet next = nextPackage();
    host.publish(next, kNextVersionFile);
    ASSERT_EQ(host.update(), RunOutcome::Completed) << ::testing::PrintToString(host.errors());
    Files expected = expectedSite(next, installed);
    expected["version.txt"] = "2.1.58";
    expectSameTree(host.files(), expected);
    EXPECT_TRUE(leftoversIn(host.files()).empty()) << ::testing::PrintToString(leftoversIn(host.files()));
}

INSTANTIATE_TEST_SUITE_P(Peers, NoOverwriteUpdate,
                         ::testing::Values(OverwriteCase{"proftpd", Encryption::None},
                                           OverwriteCase{"proftpd_explicit_tls", Encryption::Explicit}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct DotCase
{
    const char* name;
    int safeReplace;

    friend std::ostream& operator<<(std::ostream& out, const DotCase& c) { return out << c.name; }
};

class DotFilesRefused : public ::testing::TestWithParam<DotCase>
{
};

} // namespace

// Pure-FTPd with -x refuses every name that starts with a dot, and the release holds .htaccess:
// the update stops before anything of the site is replaced, and the error says what the host
// must allow, with the server's own words.
TEST_P(DotFilesRefused, StopsBeforeTheSiteChangesAndSaysWhatTheHostMustAllow)
{
    std::string skipReason;
    const auto peer = PureFtpdPeer::start(skipReason, {.refusesDotFiles = true});
    if (!peer)
        GTEST_SKIP() << skipReason;
    peer->put("site/version.txt", "2.1.50");
    peer->put("site/index.php", "<?php // the old front page\n");
    const Files before = filesUnder(peer->home() / "site");
    HostSite host(*peer);
    host.site->m_safeReplace = GetParam().safeReplace;
    host.publish(releasePackage());

    EXPECT_EQ(host.update(), RunOutcome::Failed);

    const auto errors = host.errors();
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind("Error: An error occured accessing FTP : The server refuses file names starting with a "
                              "dot (/site/.htupormiva-",
                              0),
              0u)
        << errors[0];
    EXPECT_NE(errors[0].find(": 553 "), std::string::npos) << "the server's own words: " << errors[0];
    EXPECT_NE(errors[0].find("): the host must allow names starting with a dot, as the release itself holds .htaccess\r\n"),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(filesUnder(peer->home() / "site"), before);
}

INSTANTIATE_TEST_SUITE_P(Peers, DotFilesRefused,
                         ::testing::Values(DotCase{"safe_replace", 1}, DotCase{"in_place", 0}),
                         [](const auto& info) { return std::string(info.param.name); });
