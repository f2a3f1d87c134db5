#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "net/ConnectSettings.h"
#include "net/PeerTrustError.h"
#include "net/TransferSession.h"
#include "progress/ProgressReporter.h"
#include "sites/CSiteInfo.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/support/TestBytes.h"
#include "tests/upload/PrivateTempFolder.h"
#include "tests/upload/ReleaseSite.h"
#include "tests/upload/SiteTree.h"
#include "update/SiteConnection.h"
#include "update/UpdateRun.h"
#include "upload/SiteManifest.h"

// Whole updates on the servers of shared hosts, as cPanel (Pure-FTPd) and Plesk (ProFTPD) run
// them, plain and with explicit TLS, or with the restrictions some hosts add: the owner's templates
// and custom.css stay the owner's, a site without them gets the release's, the first update of a
// site over TLS goes through, and only what changed is sent the next time.
namespace {

using Kind = RecordingView::Event::Kind;
using Encryption = ConnectSettings::Encryption;

constexpr const char* kReleaseVersionFile = "2.1.57\r\n";
constexpr const char* kNextVersionFile = "2.1.58\r\n";
constexpr const char* kOwnersTemplate = "<?php // the owner's own index template\n";
constexpr const char* kOwnersViewer = "<?php // the owner's own viewer template\n";
constexpr const char* kOwnersStyles = "/* the owner's own styles */\n";

using MakePeer = std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)>;

struct HostPeer
{
    const char* name;
    MakePeer make;
    const char* encryption = nullptr; // the sites' Encryption setting; null: the one the peer names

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

// The owner's files but version.txt, byte for byte as the owner left them.
void expectOwnersFilesKept(const Files& site, const Files& owners)
{
    for (const auto& [path, bytes] : owners) {
        if (path == "version.txt")
            continue;
        ASSERT_EQ(site.count(path), 1u) << path;
        EXPECT_EQ(site.at(path), bytes) << path;
    }
}

// Sites on a peer, trusted where the server speaks TLS, and the release on a local server. The
// first site, in the folder "site", is there from the start; an update runs them all.
class HostSite
{
public:
    explicit HostSite(FtpPeer& peer, const char* encryption = nullptr)
        : progress(view)
        , m_peer(peer)
        , m_encryption(encryption)
    {
        addSite("Album", "site");
    }

    CSiteInfo& addSite(const std::string& name, const std::string& folder)
    {
        const ConnectSettings reach = m_peer.connectSettings();
        auto added = std::make_unique<CSiteInfo>(name, "127.0.0.1", reach.port, 1, reach.user, reach.password, folder);
        added->m_protocol = textOf(reach.protocol);
        added->m_encryption = m_encryption != nullptr ? m_encryption : textOf(reach.encryption);
        if (reach.encryption != Encryption::None) {
            TransferSession session;
            try {
                identifySite(session, *added);
            } catch (const PeerTrustError& e) {
                trustPeer(*added, e.identity());
            }
        }
        m_sites.push_back(std::move(added));
        return *m_sites.back();
    }

    CSiteInfo& site() { return *m_sites.front(); }

    void publish(const GcabCabinet& package, const std::string& versionFile = kReleaseVersionFile)
    {
        writeFile(http.root() / "ormiva" / "version.txt", versionFile);
        package.write(http.root() / "ormiva" / "ormiva.cab");
    }

    RunOutcome update()
    {
        progress.m_strLog.clear();
        std::vector<CSiteInfo*> sites;
        for (const auto& s : m_sites)
            sites.push_back(s.get());
        return RunUpdate(progress, sites, 0, http.url("/ormiva")).outcome;
    }

    Files files(const std::string& folder = "site") const { return filesUnder(m_peer.home() / folder); }
    bool logHas(const std::string& text) const { return progress.m_strLog.find(text) != std::string::npos; }
    std::vector<std::string> errors() const { return view.texts(Kind::Error); }
    // What the run left in the temporary folder, made after the servers: nothing, once it is over.
    std::vector<std::string> temporaryFiles() const { return temp.entries(); }

    HttpServer http;
    PrivateTempFolder temp;
    RecordingView view;
    ProgressReporter progress;

private:
    FtpPeer& m_peer;
    const char* m_encryption;
    std::vector<std::unique_ptr<CSiteInfo>> m_sites;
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
        host = std::make_unique<HostSite>(*peer, GetParam().encryption);
    }

    std::string skipReason;
    std::unique_ptr<FtpPeer> peer;
    std::unique_ptr<HostSite> host;
};

} // namespace

namespace {

// The sites of one update: what each holds before, and the count its first update logs (the
// templates it holds and custom.css are kept, so not sent). The first is the one in "site" that
// every HostSite has.
struct OwnedSite
{
    const char* name;
    const char* folder;
    Files before;
    const char* firstCount;
};

const std::vector<OwnedSite> kOwnedSites = {
    {"Album",
     "site",
     {{"version.txt", "2.1.50"}, {"t_index.php", kOwnersTemplate}, {"custom.css", kOwnersStyles}},
     "Sent 11 files, 1 unchanged.\r\n"},
    // The viewer template under another case of its name is the owner's all the same.
    {"Viewer", "viewer", {{"version.txt", "2.1.50"}, {"T_Showimg.PHP", kOwnersViewer}}, "Sent 11 files, 1 unchanged.\r\n"},
    // Neither template nor custom.css: the release's templates and the stock custom.css.
    {"Bare", "bare", {{"version.txt", "2.1.50"}}, "Sent 12 files, 0 unchanged.\r\n"},
};

} // namespace

// Pure-FTPd answers NLST of a file 550 whether it is there or not; a site's first update over
// ProFTPD with TLS met the manifest it does not have yet. Neither may cost the owner a file.
TEST_P(SharedHostUpdate, KeepsTheOwnersFilesAndSendsOnlyWhatChangedTheNextTime)
{
    std::map<std::string, Files> before;
    std::map<std::string, int> firstCounts;
    for (const OwnedSite& owned : kOwnedSites) {
        for (const auto& [path, bytes] : owned.before)
            peer->put(std::string(owned.folder) + "/" + path, bytes);
        if (&owned != &kOwnedSites.front())
            host->addSite(owned.name, owned.folder);
        before[owned.folder] = host->files(owned.folder);
        ++firstCounts[owned.firstCount];
    }
    const GcabCabinet package = releasePackage();
    host->publish(package);

    ASSERT_EQ(host->update(), RunOutcome::Completed) << ::testing::PrintToString(host->errors());

    EXPECT_TRUE(host->errors().empty()) << ::testing::PrintToString(host->errors());
    for (const auto& [count, sites] : firstCounts)
        EXPECT_EQ(occurrences(host->progress.m_strLog, count), sites) << count << host->progress.m_strLog;
    std::map<std::string, Files> installed;
    for (const OwnedSite& owned : kOwnedSites) {
        SCOPED_TRACE(owned.folder);
        Files site = host->files(owned.folder);
        expectOwnersFilesKept(site, owned.before);
        expectSameTree(site, expectedSite(package, before[owned.folder]));
        EXPECT_TRUE(leftoversIn(site).empty()) << ::testing::PrintToString(leftoversIn(site));
        installed[owned.folder] = host->files(owned.folder);
    }
    EXPECT_TRUE(host->temporaryFiles().empty()) << ::testing::PrintToString(host->temporaryFiles());

    // The next release: the templates, the owner's and the ones sent, are not sent again.
    const GcabCabinet next = nextPackage();
    host->publish(next, kNextVersionFile);
    ASSERT_EQ(host->update(), RunOutcome::Completed) << ::testing::PrintToString(host->errors());
    EXPECT_TRUE(host->errors().empty()) << ::testing::PrintToString(host->errors());
    // vsftpd lists no folder entries, so it gives no sizes to tell an unchanged file by.
    if (peer->listsFolderEntries()) {
        EXPECT_EQ(occurrences(host->progress.m_strLog, "Sent 2 files, 11 unchanged.\r\n"),
                  static_cast<int>(kOwnedSites.size()))
            << host->progress.m_strLog;
    }
    for (const OwnedSite& owned : kOwnedSites) {
        SCOPED_TRACE(owned.folder);
        Files expected = expectedSite(next, installed[owned.folder]);
        expected["version.txt"] = "2.1.58";
        Files site = host->files(owned.folder);
        expectOwnersFilesKept(site, owned.before);
        expectSameTree(site, expected);
        EXPECT_TRUE(leftoversIn(site).empty()) << ::testing::PrintToString(leftoversIn(site));
    }
    EXPECT_TRUE(host->temporaryFiles().empty()) << ::testing::PrintToString(host->temporaryFiles());
}

namespace {

// Text files of the release with a CR that no LF follows, and the wire text they go as: whatever
// the server's ASCII mode makes of their line ends, the size check takes them whole.
struct LoneCrText
{
    const char* path;
    const char* text;
    const char* wire;
};

const std::vector<LoneCrText> kLoneCrTexts = {
    {"lone.php", "<?php\r\n$s = \"a\rb\";\r\n", "<?php\r\n$s = \"a\rb\";\r\n"},
    // A CR that ends a line, in a folder below the site, and a last line ended by LF alone.
    {"css/old-mac.css", "a {}\rb {}\r\nc {}\n", "a {}\rb {}\r\nc {}\r\n"},
};

} // namespace

// Pure-FTPd drops every CR of an ASCII upload, also one that ends no line; ProFTPD keeps that one.
// Either is the file whole.
TEST_P(SharedHostUpdate, TextWithACarriageReturnInsideALineArrivesWhole)
{
    peer->put("site/version.txt", "2.1.50");
    const Files before = host->files();
    GcabCabinet package = releasePackage();
    for (const LoneCrText& c : kLoneCrTexts)
        package.add(c.path, c.text);
    host->publish(package);

    ASSERT_EQ(host->update(), RunOutcome::Completed) << ::testing::PrintToString(host->errors());

    EXPECT_TRUE(host->errors().empty()) << ::testing::PrintToString(host->errors());
    Files site = host->files();
    for (const LoneCrText& c : kLoneCrTexts)
        EXPECT_EQ(site[c.path], peer->storedText(c.wire)) << c.path;
    EXPECT_EQ(site["version.txt"], kLatest);
    expectSameTree(site, expectedSite(package, before));
    EXPECT_TRUE(host->temporaryFiles().empty()) << ::testing::PrintToString(host->temporaryFiles());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SharedHostUpdate,
    ::testing::Values(
        HostPeer{"vsftpd", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                     return VsftpdPeer::start(skipReason);
                 }},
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
                 }},
        // MLST and MLSD refused, MLST "550 Unable to handle command" for a file that is there.
        HostPeer{"proftpd_deny_mlst",
                 [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                     return ProftpdPeer::start(skipReason, {.denyMachineListing = true});
                 }},
        // The server asks for TLS; the site only takes it where it is offered.
        HostPeer{"proftpd_explicit_if_available",
                 [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                     return ProftpdPeer::start(skipReason, {.tls = Encryption::Explicit});
                 },
                 "explicit-if-available"}),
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
// version.txt, a picture and the manifest too, so nothing of the site is deleted; the next update
// does the same.
TEST_P(NoOverwriteUpdate, ReplacesEveryFileTheVersionIncluded)
{
    std::string skipReason;
    const auto peer = ProftpdPeer::start(skipReason, {.tls = GetParam().tls, .allowOverwrite = false});
    if (!peer)
        GTEST_SKIP() << skipReason;
    peer->put("site/version.txt", "2.1.50");
    peer->put("site/index.php", "<?php // the old front page\n");
    peer->put("site/gallery/photo.png", "old");
    const Files before = filesUnder(peer->home() / "site");
    HostSite host(*peer);
    const GcabCabinet package = releasePackage();
    host.publish(package);

    ASSERT_EQ(host.update(), RunOutcome::Completed) << ::testing::PrintToString(host.errors());
    EXPECT_TRUE(host.errors().empty()) << ::testing::PrintToString(host.errors());
    EXPECT_FALSE(host.logHas("each old file is deleted just before its new one takes its name")) << host.progress.m_strLog;
    EXPECT_EQ(everyFileUnder(peer->home() / "site").count(".htupormiva-previous"), 1u);
    expectSameTree(host.files(), expectedSite(package, before));
    EXPECT_TRUE(host.temporaryFiles().empty()) << ::testing::PrintToString(host.temporaryFiles());

    const Files installed = host.files();
    const GcabCabinet next = nextPackage();
    host.publish(next, kNextVersionFile);
    ASSERT_EQ(host.update(), RunOutcome::Completed) << ::testing::PrintToString(host.errors());
    EXPECT_TRUE(host.errors().empty()) << ::testing::PrintToString(host.errors());
    Files expected = expectedSite(next, installed);
    expected["version.txt"] = "2.1.58";
    expectSameTree(host.files(), expected);
    EXPECT_TRUE(leftoversIn(host.files()).empty()) << ::testing::PrintToString(leftoversIn(host.files()));
    EXPECT_TRUE(host.temporaryFiles().empty()) << ::testing::PrintToString(host.temporaryFiles());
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
    host.site().m_safeReplace = GetParam().safeReplace;
    host.publish(releasePackage());

    EXPECT_EQ(host.update(), RunOutcome::Failed);

    const auto errors = host.errors();
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind("Error: Ormiva update failed : The server refuses file names starting with a "
                              "dot (/site/.htupormiva-",
                              0),
              0u)
        << errors[0];
    EXPECT_NE(errors[0].find(": 553 "), std::string::npos) << "the server's own words: " << errors[0];
    EXPECT_NE(errors[0].find("): the host must allow names starting with a dot, as the release itself holds .htaccess\r\n"),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(filesUnder(peer->home() / "site"), before);
    EXPECT_TRUE(host.temporaryFiles().empty()) << ::testing::PrintToString(host.temporaryFiles());
}

INSTANTIATE_TEST_SUITE_P(Peers, DotFilesRefused,
                         ::testing::Values(DotCase{"safe_replace", 1}, DotCase{"in_place", 0}),
                         [](const auto& info) { return std::string(info.param.name); });
