#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <ostream>
#include <set>
#include <thread>
#include <unistd.h>

#include "base/AsciiCase.h"
#include "net/ConnectSettings.h"
#include "progress/ProgressReporter.h"
#include "sites/CSiteInfo.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/net/PyftpdlibPeer.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/ParallelFtpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"
#include "tests/upload/PrivateTempFolder.h"
#include "tests/upload/RealServerRun.h"
#include "tests/upload/ReleaseSite.h"
#include "tests/upload/SiteTree.h"
#include "net/FtpLink.h"
#include "net/TransferSession.h"
#include "release/CReleaseInfo.h"
#include "update/RunSteps.h"
#include "update/SiteConnection.h"
#include "update/SiteRollback.h"
#include "update/SiteVerification.h"
#include "update/StatusCheck.h"
#include "update/UpdateRun.h"
#include "upload/HostBudget.h"
#include "upload/PackageUpload.h"
#include "upload/ProgressUploadReporter.h"
#include "upload/SiteFiles.h"
#include "upload/ReplacementNames.h"
#include "upload/SiteLock.h"
#include "upload/SiteManifest.h"

namespace fs = std::filesystem;
using Kind = RecordingView::Event::Kind;
using Command = ParallelFtpServer::Command;

namespace {

constexpr const char* kReleaseVersionFile = "2.1.57\r\n";

// A release with more files than connections, in nested folders, with a file that a server can
// be told to cut short ("SHORT-ME" inside it).
GcabCabinet widePackage()
{
    GcabCabinet p = releasePackage();
    p.add("gallery/thumbs/img002.jpg", "SHORT-ME" + randomBytes(20000, 3));
    p.add("gallery/thumbs/img003.jpg", randomBytes(9000, 4));
    p.add("lang/de/strings.php", "<?php $s = 'Bild';\n");
    p.add("lang/fr/strings.php", "<?php $s = 'Image';\n");
    p.add("skins/dark/a/b/style.css", "body { color: #fff; }\n");
    return p;
}

bool isTemporaryLeaf(const std::string& path)
{
    const auto slash = path.rfind('/');
    const std::string leaf = path.substr(slash == std::string::npos ? 0 : slash + 1);
    return leaf.rfind(".htupormiva-", 0) == 0 && leaf != kManifestName;
}

// The owner file of a site's lock, which every update makes and removes.
bool isLockFile(const std::string& path)
{
    return path.find(std::string("/") + kLockFolderName + "/") != std::string::npos;
}

// The site's files that are temporary names or the journal of ours.
std::vector<std::string> leftovers(const Files& files)
{
    std::vector<std::string> found;
    for (const auto& [path, bytes] : files)
        if (isTemporaryLeaf(path))
            found.push_back(path);
    return found;
}

// Where in the server's command log a command of that verb with an argument that satisfies
// test comes first (or last); npos when none does.
std::size_t find(const std::vector<Command>& log, const std::string& verb,
                 const std::function<bool(const std::string&)>& test, bool last = false)
{
    std::size_t found = std::string::npos;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].verb == verb && test(log[i].argument)) {
            found = i;
            if (!last)
                break;
        }
    }
    return found;
}

bool any(const std::string&)
{
    return true;
}

// The name that was renamed to target: the RNFR just before its RNTO on the same connection.
std::string renamedFrom(const std::vector<Command>& log, const std::string& target)
{
    const std::size_t to = find(log, "RNTO", [&](const std::string& a) { return a == target; }, true);
    for (std::size_t i = to; to != std::string::npos && i-- > 0;) {
        if (log[i].connection == log[to].connection)
            return log[i].verb == "RNFR" ? log[i].argument : std::string();
    }
    return {};
}

// The connections that only renamed after their login: those that sent the renames in a row.
std::set<int> renamingConnections(const std::vector<Command>& log)
{
    std::set<int> renaming;
    std::set<int> other;
    for (const Command& c : log) {
        if (c.verb == "RNFR" || c.verb == "RNTO" || c.verb.find("-UNSERVED") != std::string::npos)
            renaming.insert(c.connection);
        else if (c.verb != "USER" && c.verb != "PASS" && c.verb != "PWD" && c.verb != "QUIT")
            other.insert(c.connection);
    }
    for (const int connection : other)
        renaming.erase(connection);
    return renaming;
}

// Whether the connection logged in only after another one had said QUIT: it took that one's
// place, and the site never had one more than before.
bool loggedInInPlaceOfAnother(const std::vector<Command>& log, int connection)
{
    for (const Command& c : log) {
        if (c.verb == "QUIT" && c.connection != connection)
            return true;
        if (c.verb == "USER" && c.connection == connection)
            return false;
    }
    return false;
}

template <class Set>
ParallelFtpServer::Options options(Set set)
{
    ParallelFtpServer::Options options;
    set(options);
    return options;
}

} // namespace

// An update of real sites on a server that takes each connection in a thread of its own: the
// servers first, then the private temporary folder, so only the run's own files land in it.
class ParallelUpload : public ::testing::Test
{
public:
    void serve(ParallelFtpServer::Options options = {})
    {
        ftp = std::make_unique<ParallelFtpServer>(options);
        temp = std::make_unique<PrivateTempFolder>();
        TempDir dir;
        package.write(dir / "ormiva.cab");
        writeFile(http.root() / "ormiva" / "ormiva.cab", readFile(dir / "ormiva.cab"));
        writeFile(http.root() / "ormiva" / "version.txt", kReleaseVersionFile);
    }

    CSiteInfo& addSite(const std::string& name, const Files& files = {{"version.txt", "2.1.50"}})
    {
        for (const auto& [path, bytes] : files)
            writeFile(ftp->home() / name / path, bytes);
        fs::create_directories(ftp->home() / name);
        m_sites.push_back(std::make_unique<CSiteInfo>(name, "127.0.0.1", ftp->port(), 1, ftp->user(), ftp->password(),
                                                      "/" + name));
        return *m_sites.back();
    }

    Files site(const std::string& name) const { return filesUnder(ftp->home() / name); }

    RunOutcome run()
    {
        std::vector<CSiteInfo*> sites;
        for (const auto& s : m_sites)
            sites.push_back(s.get());
        return RunUpdate(progress, sites, 0, http.url("/ormiva"), runOptions).outcome;
    }

    bool logHas(const std::string& text) const { return progress.m_strLog.find(text) != std::string::npos; }

    void expectNothingLeft(const std::string& name)
    {
        EXPECT_EQ(leftovers(site(name)), std::vector<std::string>{}) << "temporary names or the journal are left";
        EXPECT_TRUE(temp->entries().empty()) << ::testing::PrintToString(temp->entries());
        EXPECT_EQ(progress.m_nBusy, 0);
    }

    GcabCabinet package = widePackage();
    HttpServer http;
    std::unique_ptr<ParallelFtpServer> ftp;
    std::unique_ptr<PrivateTempFolder> temp;
    RecordingView view;
    ProgressReporter progress{view};
    RunOptions runOptions;

private:
    std::vector<std::unique_ptr<CSiteInfo>> m_sites;
};

// Four files are under way at once; folders come before their files, the owner's template stays,
// every file is renamed into place only after the last one has arrived, then custom.css, and
// version.txt last of all.
TEST_F(ParallelUpload, SendsFourAtOnceAndKeepsTheOrderThatMatters)
{
    serve(options([](auto& o) { o.holdUploads = true; }));
    const Files before{{"version.txt", "2.1.50"}, {"t_index.php", "owner's own index template"}, {"index.php", "old"}};
    addSite("site", before);
    int heldAtOnce = 0;
    int pumps = 0;
    view.onPump = [&] {
        // Each held upload waits until four are held, or for at most about ten seconds.
        if (heldAtOnce >= 4 || pumps > 200)
            return;
        heldAtOnce = ftp->heldUploads();
        if (heldAtOnce >= 4 || ++pumps > 200)
            ftp->release();
    };

    EXPECT_EQ(run(), RunOutcome::Completed);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    EXPECT_EQ(heldAtOnce, 4) << "four uploads at once";
    expectSameTree(site("site"), expectedSite(package, before));
    expectNothingLeft("site");

    const std::vector<Command> log = ftp->commands();
    std::set<int> loggedIn;
    for (const Command& c : log)
        if (c.verb == "USER")
            loggedIn.insert(c.connection);
    // Four for the files, and for the renames in a row one of their own in place of one of them.
    EXPECT_EQ(loggedIn.size(), 5u);
    const std::set<int> renaming = renamingConnections(log);
    ASSERT_EQ(renaming.size(), 1u) << "one connection of its own for the renames";
    EXPECT_TRUE(loggedInInPlaceOfAnother(log, *renaming.begin()));
    // Each folder is made once, before anything is sent into it.
    for (const std::string folder : {"/site/gallery", "/site/gallery/thumbs", "/site/lang/de", "/site/skins/dark/a/b"}) {
        SCOPED_TRACE(folder);
        const std::size_t made = find(log, "MKD", [&](const std::string& a) { return a == folder; });
        ASSERT_NE(made, std::string::npos);
        EXPECT_EQ(find(log, "MKD", [&](const std::string& a) { return a == folder; }, true), made);
        EXPECT_LT(made, find(log, "STOR", [&](const std::string& a) { return a.rfind(folder + "/", 0) == 0; }));
    }
    // custom.css and version.txt arrive under temporary names of their own too, once the
    // package's files are in place.
    const std::string styleName = renamedFrom(log, "/site/custom.css");
    const std::string versionName = renamedFrom(log, "/site/version.txt");
    ASSERT_TRUE(isTemporaryLeaf(styleName)) << styleName;
    ASSERT_TRUE(isTemporaryLeaf(versionName)) << versionName;
    // The package's files under their temporary names; the manifest's own ends in "-0".
    const auto temporary = [&](const std::string& a) {
        return isTemporaryLeaf(a) && a.find("journal") == std::string::npos && a.substr(a.size() - 2) != "-0"
            && a != styleName && a != versionName;
    };
    const std::size_t lastUpload = find(log, "STOR", temporary, true);
    const std::size_t firstRename = find(log, "RNFR", any);
    const std::size_t lastRename = find(log, "RNTO", any, true);
    const std::size_t style = find(log, "RNTO", [](const std::string& a) { return a == "/site/custom.css"; });
    const std::size_t version = find(log, "RNTO", [](const std::string& a) { return a == "/site/version.txt"; });
    ASSERT_NE(lastUpload, std::string::npos);
    EXPECT_LT(lastUpload, firstRename);
    // Sizes come from a listing of each folder or, where the server lists no dot files, a size
    // each: all of them before the first rename.
    const std::size_t lastSize = find(log, "SIZE", temporary, true);
    // A server that offers MLSD lists with it, and the manifest keeps what those listings gave:
    // no folder is listed again after the renames, but the site's own once, for whether
    // custom.css is there (the server answers SIZE of it 550, which proves nothing).
    const std::size_t manifestInPlace =
        find(log, "RNTO", [](const std::string& a) { return a == std::string("/site/") + kManifestName; }, true);
    const std::size_t styleSent = find(log, "STOR", [&](const std::string& a) { return a == styleName; });
    std::size_t lastMlsd = std::string::npos;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].verb != "MLSD")
            continue;
        if (i < firstRename)
            lastMlsd = i;
        else
            EXPECT_TRUE(log[i].argument == "/site" && i > manifestInPlace && i < styleSent) << i << " " << log[i].argument;
    }
    ASSERT_NE(lastMlsd, std::string::npos);
    const std::size_t lastList = find(log, "LIST", any, true);
    const std::size_t lastListing = lastList == std::string::npos ? lastMlsd : std::max(lastList, lastMlsd);
    ASSERT_TRUE(lastSize != std::string::npos || lastListing != std::string::npos);
    EXPECT_LT(lastSize == std::string::npos ? lastListing : lastListing == std::string::npos ? lastSize
                                                                                             : std::max(lastSize, lastListing),
              firstRename)
        << "every size is checked before the first rename";
    // The manifest goes over the old one after every file is in place, then custom.css and, last,
    // version.txt;
    // neither is written in place.
    const std::size_t manifest =
        find(log, "RNTO", [](const std::string& a) { return a == std::string("/site/") + kManifestName; }, true);
    EXPECT_LT(manifest, find(log, "STOR", [&](const std::string& a) { return a == styleName; }));
    EXPECT_LT(manifest, style);
    EXPECT_LT(style, version);
    EXPECT_EQ(version, lastRename);
    EXPECT_EQ(find(log, "STOR", any, true), find(log, "STOR", [&](const std::string& a) { return a == versionName; }));
    EXPECT_EQ(find(log, "STOR", [](const std::string& a) { return a == "/site/version.txt" || a == "/site/custom.css"; }),
              std::string::npos);
    EXPECT_EQ(find(log, "STOR", [](const std::string& a) { return a.find("t_index.php") != std::string::npos; }),
              std::string::npos);
    EXPECT_EQ(find(log, "RNTO", [](const std::string& a) { return a == "/site/t_index.php"; }), std::string::npos);
}

// A server that will not tell whether a file exists: the owner's template stays, the stock ones
// are not sent where they may be the owner's, nor is custom.css, and the log says so once.
TEST_F(ParallelUpload, WhereTheServerWillNotTellTheOwnersFilesAreKept)
{
    serve(options([](auto& o) { o.noFileQueries = true; }));
    const Files before{{"version.txt", "2.1.50"}, {"t_index.php", "owner's own index template"}};
    addSite("site", before);

    EXPECT_EQ(run(), RunOutcome::Completed);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    const std::string doubt = "The server gives no reliable answer whether /site/";
    const std::size_t said = progress.m_strLog.find(doubt);
    EXPECT_NE(said, std::string::npos) << progress.m_strLog;
    EXPECT_EQ(progress.m_strLog.find(doubt, said + 1), std::string::npos) << "said once: " << progress.m_strLog;
    const Files files = site("site");
    EXPECT_EQ(files.at("t_index.php"), "owner's own index template");
    EXPECT_EQ(files.count("T_Showimg.PHP"), 0u);
    EXPECT_EQ(files.count("custom.css"), 0u);
    EXPECT_EQ(files.at("version.txt"), kLatest);
    for (const Command& c : ftp->commands()) {
        if (c.verb == "STOR" || c.verb == "RNTO") {
            EXPECT_TRUE(c.argument.find("t_index.php") == std::string::npos && c.argument.find("T_Showimg") == std::string::npos
                        && c.argument.find("custom.css") == std::string::npos)
                << c.verb << " " << c.argument;
        }
    }
    expectNothingLeft("site");
}

// The server answers no SIZE, so whether a rollback an earlier run began is still to be finished
// has no answer from it: the run after an update starts no rollback on that doubt, and its
// listing of the site, which shows the map of the kept release without the rollback's mark, tells.
TEST_F(ParallelUpload, WhereTheServerWillNotTellARollbackMarkNoRollbackStarts)
{
    serve(options([](auto& o) { o.noFileQueries = true; }));
    addSite("site", {{"version.txt", "2.1.50"}, {"index.php", "<?php // old"}});
    ASSERT_EQ(run(), RunOutcome::Completed) << ::testing::PrintToString(view.texts(Kind::Error));
    const Files updated = site("site");
    const std::size_t commandsBefore = ftp->commands().size();
    progress.m_strLog.clear();

    EXPECT_EQ(run(), RunOutcome::Completed) << ::testing::PrintToString(view.texts(Kind::Error));

    EXPECT_FALSE(logHas("rollback")) << progress.m_strLog;
    EXPECT_EQ(site("site"), updated);
    const std::vector<Command> log = ftp->commands();
    for (std::size_t i = commandsBefore; i < log.size(); ++i)
        EXPECT_TRUE(log[i].verb != "RNFR" && log[i].verb != "STOR" && log[i].verb != "DELE") << log[i].verb << " " << log[i].argument;
}

// A server that takes only two connections at once: the update goes on over those it has, says
// so once, and the later site on the same server asks for no more.
TEST_F(ParallelUpload, GoesOnOverTheConnectionsTheServerTakes)
{
    serve(options([](auto& o) { o.maxPerIp = 2; }));
    addSite("first");
    addSite("second");

    EXPECT_EQ(run(), RunOutcome::Completed);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    const std::string refused = "127.0.0.1 refused connection 3 (421 Too many connections from the same IP address.): "
                                "the update goes on over 2 connections.\r\n";
    EXPECT_EQ(occurrences(progress.m_strLog, refused), 1) << progress.m_strLog;
    for (const std::string name : {"first", "second"}) {
        SCOPED_TRACE(name);
        expectSameTree(site(name), expectedSite(package, {}));
        expectNothingLeft(name);
    }
    int logins = 0;
    for (const Command& c : ftp->commands())
        logins += c.verb == "PASS" ? 1 : 0;
    EXPECT_EQ(logins, 6) << "two for each site, and the renames' own in place of one";
    const std::vector<Command> log = ftp->commands();
    const std::set<int> renaming = renamingConnections(log);
    EXPECT_EQ(renaming.size(), 2u);
    for (const int connection : renaming)
        EXPECT_TRUE(loggedInInPlaceOfAnother(log, connection));
    EXPECT_FALSE(logHas("renames in a row")) << progress.m_strLog;
}

// A file the server stores short fails the size check before any rename: the live site is as it
// was, every old file, the old version.txt, and no temporary name.
TEST_F(ParallelUpload, AFileStoredShortLeavesTheLiveSiteUntouched)
{
    serve(options([](auto& o) { o.shortText = "SHORT-ME"; }));
    const Files before{{"version.txt", "2.1.50"}, {"index.php", "old index"}, {"gallery/thumbs/img002.jpg", "old"}};
    addSite("site", before);
    addSite("later");

    EXPECT_EQ(run(), RunOutcome::Failed);

    const auto errors = view.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0], "Error: Ormiva update failed : The server holds 10004 bytes of "
                         "/site/gallery/thumbs/img002.jpg where 20008 were sent\r\nThe site was left as it was.\r\n");
    EXPECT_EQ(site("site"), before);
    expectNothingLeft("site");
    EXPECT_EQ(find(ftp->commands(), "RNFR", any), std::string::npos);
    EXPECT_FALSE(logHas(" Site: later"));
}

// A server that will not rename over an existing file: each old file is renamed aside to its kept
// name just before the new one takes its place, nothing of the site is deleted, and the update
// completes with the old release kept.
TEST_F(ParallelUpload, KeepsTheOldFileAsideWhereTheServerWillNotRenameOverAFile)
{
    serve(options([](auto& o) { o.noRenameOver = true; }));
    const Files before{{"version.txt", "2.1.50"}, {"index.php", "old index"}, {"gallery/view.php", "old viewer"}};
    addSite("site", before);

    EXPECT_EQ(run(), RunOutcome::Completed);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    expectSameTree(site("site"), expectedSite(package, before));
    expectNothingLeft("site");
    EXPECT_EQ(occurrences(progress.m_strLog, "The server does not rename a file over an existing one"), 0);
    const std::vector<Command> log = ftp->commands();
    EXPECT_EQ(find(log, "DELE",
                   [](const std::string& a) {
                       return !isTemporaryLeaf(a) && !isLockFile(a) && a != std::string("/site/") + kManifestName;
                   }),
              std::string::npos)
        << "an old file was deleted";
    const Files every = everyFileUnder(ftp->home() / "site");
    for (const std::string target : {"/site/index.php", "/site/gallery/view.php", "/site/version.txt"}) {
        SCOPED_TRACE(target);
        const std::size_t aside = find(log, "RNFR", [&](const std::string& a) { return a == target; });
        ASSERT_NE(aside, std::string::npos);
        // The same connection puts the old file aside, and then the new one in its place (the
        // renames in a row may put other old files aside in between).
        std::vector<Command> next;
        for (std::size_t i = aside + 1; i < log.size(); ++i)
            if (log[i].connection == log[aside].connection)
                next.push_back(log[i]);
        ASSERT_GE(next.size(), 3u);
        EXPECT_EQ(next[0].verb, "RNTO");
        EXPECT_TRUE(isKeptName(next[0].argument)) << next[0].argument;
        EXPECT_EQ(every.at(next[0].argument.substr(std::string("/site/").size())), before.at(target.substr(6)));
        const auto into = std::find_if(next.begin() + 1, next.end(),
                                       [&](const Command& c) { return c.verb == "RNTO" && c.argument == target; });
        ASSERT_NE(into, next.end());
        EXPECT_EQ((into - 1)->verb, "RNFR");
        EXPECT_TRUE(isTemporaryLeaf((into - 1)->argument)) << (into - 1)->argument;
    }
}

class ParallelUploadWithoutRenames : public ParallelUpload, public ::testing::WithParamInterface<const char*>
{
};

// A server that renames nothing, refusing either half of a rename: no old file is deleted for
// it, and the site is as it was, with a line that says what to do.
TEST_P(ParallelUploadWithoutRenames, LeavesEveryOldFileInPlace)
{
    serve(options([](auto& o) { o.refuseRename = GetParam(); }));
    const Files before{{"version.txt", "2.1.50"}, {"index.php", "old index"}, {"gallery/view.php", "old viewer"}};
    addSite("site", before);

    EXPECT_EQ(run(), RunOutcome::Failed);

    const auto errors = view.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind("Error: Ormiva update failed : The server does not rename /site/", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("(550 Renaming is not allowed.): with SafeReplace=0 in the site list its files are "
                             "written in place\r\n"),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(site("site"), before);
    expectNothingLeft("site");
    EXPECT_EQ(find(ftp->commands(), "DELE", [](const std::string& a) { return !isTemporaryLeaf(a) && !isLockFile(a); }),
              std::string::npos)
        << "an old file was deleted";
}

INSTANTIATE_TEST_SUITE_P(Refusing, ParallelUploadWithoutRenames, ::testing::Values("RNFR", "RNTO"));

namespace {

// A server that does not serve commands sent in a row as it serves them one at a time, and how
// the log says why the renames then went one at a time.
struct InARowCase
{
    const char* mode; // ParallelFtpServer::Options::inARow
    const char* why;

    friend std::ostream& operator<<(std::ostream& out, const InARowCase& c) { return out << c.mode; }
};

} // namespace

class ParallelUploadRenamesOutOfStep : public ParallelUpload, public ::testing::WithParamInterface<InARowCase>
{
};

// The renames in a row break at once; the rest go one at a time, a rename whose answer was not
// read is looked for first, and the log says so once for the run: both sites end exact, every
// old file kept aside, nothing of ours left, and the later site does not try again.
TEST_P(ParallelUploadRenamesOutOfStep, GoOnOneAtATimeWithTheSiteExact)
{
    serve(options([](auto& o) { o.inARow = GetParam().mode; }));
    // A server that stops answering is given up on within the response time.
    runOptions.limits.responseSeconds = 2;
    const Files before{{"version.txt", "2.1.50"}, {"index.php", "old index"}, {"gallery/view.php", "old viewer"}};
    addSite("site", before);
    addSite("later", before);

    EXPECT_EQ(run(), RunOutcome::Completed);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    EXPECT_EQ(occurrences(progress.m_strLog, "The server does not take renames in a row ("), 1) << progress.m_strLog;
    EXPECT_TRUE(logHas(std::string("The server does not take renames in a row (") + GetParam().why)) << progress.m_strLog;
    for (const std::string name : {"site", "later"}) {
        SCOPED_TRACE(name);
        expectSameTree(site(name), expectedSite(package, before));
        expectNothingLeft(name);
        // The old release is kept aside beside each of its files.
        const Files every = everyFileUnder(ftp->home() / name);
        for (const std::string path : {"index.php", "gallery/view.php"}) {
            const std::string folder = path.substr(0, path.rfind('/') + 1);
            EXPECT_TRUE(std::any_of(every.begin(), every.end(), [&](const auto& file) {
                return file.first.rfind(folder, 0) == 0 && isKeptName(file.first.substr(folder.size()))
                    && file.second == before.at(path);
            })) << path;
        }
    }
    // The first site tried the renames in a row; the later site's went one at a time over the
    // site's own connections.
    const std::vector<Command> log = ftp->commands();
    const std::set<int> renaming = renamingConnections(log);
    EXPECT_EQ(renaming.size(), 1u);
    for (const Command& c : log) {
        if (c.verb == "RNTO" && c.argument.rfind("/later/", 0) == 0) {
            EXPECT_EQ(renaming.count(c.connection), 0u) << c.argument;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ParallelUploadRenamesOutOfStep,
    ::testing::Values(InARowCase{"reverse", "the server answered RNFR with \"250 "},
                      InARowCase{"refuse-second", "the server answered RNTO with \"503 Bad sequence of commands.\""},
                      InARowCase{"first-only", "the server did not answer within 2 seconds"}),
    [](const auto& info) {
        std::string name = info.param.mode;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// A package of text and binary files one after the other: each connection takes files of the
// mode of its last transfer while any wait, so it sends TYPE a few times, not once a file.
TEST_F(ParallelUpload, SendsTypeAFewTimesAConnectionNotOnceAFile)
{
    GcabCabinet mixed = releasePackage();
    constexpr int kPairs = 24;
    for (int i = 0; i < kPairs; ++i) {
        const std::string folder = i % 3 == 0 ? "gallery/" : i % 3 == 1 ? "lang/de/" : "";
        mixed.add(folder + "page" + std::to_string(i) + ".php", "<?php // page " + std::to_string(i) + "\n");
        mixed.add(folder + "photo" + std::to_string(i) + ".jpg", randomBytes(3000, 100 + i));
    }
    package = mixed;
    serve();
    addSite("site");

    EXPECT_EQ(run(), RunOutcome::Completed);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    expectSameTree(site("site"), expectedSite(package, {}));
    expectNothingLeft("site");
    // Per connection, the TYPE commands among the uploads of the package's files (its first
    // one's included): the other steps (the survey, the size check, the site's own files) have
    // modes of their own.
    const std::vector<Command> log = ftp->commands();
    // A package's file goes to ".htupormiva-TOKEN-N", N from 1; custom.css and version.txt
    // take the numbers after the package's last.
    const std::regex temporary(R"(/\.htupormiva-[0-9a-f]{8}-([0-9]+)$)");
    const auto packageFile = [&](const Command& c) {
        std::smatch number;
        return c.verb == "STOR" && std::regex_search(c.argument, number, temporary) && number[1] != "0"
            && std::stoul(number[1]) <= package.files().size();
    };
    std::map<int, int> types;
    std::map<int, int> sent;
    std::map<int, int> pendingTypes; // seen since the connection's last upload of a package file
    for (const Command& c : log) {
        if (c.verb == "TYPE")
            ++pendingTypes[c.connection];
        else if (c.verb == "MLSD" || c.verb == "LIST" || c.verb == "SIZE" || c.verb == "RETR")
            pendingTypes[c.connection] = 0; // a step of its own in between
        if (!packageFile(c))
            continue;
        types[c.connection] += pendingTypes[c.connection];
        pendingTypes[c.connection] = 0;
        ++sent[c.connection];
    }
    int files = 0;
    int typeCommands = 0;
    for (const auto& [connection, count] : sent) {
        SCOPED_TRACE(connection);
        files += count;
        typeCommands += types[connection];
        // The first upload's, and one change of mode each time the queue had none of its own.
        EXPECT_LE(types[connection], 3) << count << " files sent";
    }
    EXPECT_GE(files, 2 * kPairs);
    EXPECT_LE(typeCommands, 2 * static_cast<int>(sent.size())) << files << " files sent";
}

// A connection lost while a file goes up: that file goes once more, on a fresh login.
TEST_F(ParallelUpload, SendsAFileAgainOverAFreshLoginWhenItsConnectionIsLost)
{
    serve(options([](auto& o) { o.dropStor = 4; }));
    addSite("site");

    EXPECT_EQ(run(), RunOutcome::Completed);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    expectSameTree(site("site"), expectedSite(package, {}));
    expectNothingLeft("site");
    int logins = 0;
    for (const Command& c : ftp->commands())
        logins += c.verb == "PASS" ? 1 : 0;
    EXPECT_EQ(logins, 6) << "four connections, one fresh login and the renames' own";
}

// Cancel while files are under way: what went up goes again, and the site is as it was.
TEST_F(ParallelUpload, CancelRemovesWhatWentUpAndLeavesTheSiteAsItWas)
{
    serve(options([](auto& o) { o.holdUploads = true; }));
    const Files before{{"version.txt", "2.1.50"}, {"index.php", "old index"}};
    addSite("site", before);
    // The held uploads stay held: the server never even makes their files.
    view.onPump = [&] {
        if (ftp->heldUploads() >= 4)
            progress.m_bCancel = true;
    };

    EXPECT_EQ(run(), RunOutcome::Canceled);

    // As for a Cancel seen by the upload of one file at a time: nothing to report.
    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    EXPECT_TRUE(view.texts(Kind::Information).empty());
    EXPECT_EQ(site("site"), before);
    expectNothingLeft("site");
}

// Cancel while the sizes of what arrived are checked (the server holds each listing made once
// files have arrived): nothing has been renamed yet, so the site is as it was.
TEST_F(ParallelUpload, CancelDuringTheSizeCheckLeavesTheSiteAsItWas)
{
    serve(options([](auto& o) { o.holdListings = true; }));
    const Files before{{"version.txt", "2.1.50"}, {"index.php", "old index"}};
    addSite("site", before);
    view.onPump = [&] {
        if (ftp->heldUploads() >= 1)
            progress.m_bCancel = true;
    };

    EXPECT_EQ(run(), RunOutcome::Canceled);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    EXPECT_TRUE(view.texts(Kind::Information).empty());
    EXPECT_EQ(site("site"), before);
    expectNothingLeft("site");
    EXPECT_EQ(find(ftp->commands(), "RNFR", any), std::string::npos) << "no rename began";
}

// Cancel once the renames have begun: they, custom.css and version.txt complete the site's new
// release, and the run stops before the next site.
TEST_F(ParallelUpload, CancelDuringTheRenamesIsSeenBeforeTheNextSite)
{
    serve();
    const Files before{{"version.txt", "2.1.50"}, {"index.php", "old index"}};
    addSite("site", before);
    addSite("later");
    const Files laterBefore = site("later");
    view.onOperation = [&](const std::string& text) {
        if (text == "Putting the new files in place")
            progress.m_bCancel = true;
    };

    EXPECT_EQ(run(), RunOutcome::Canceled);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    EXPECT_EQ(view.texts(Kind::Information), std::vector<std::string>{"Operation canceled"});
    expectSameTree(site("site"), expectedSite(package, before));
    expectNothingLeft("site");
    EXPECT_TRUE(logHas("\r\nSuccess. Ormiva updated successfully.\r\n"));
    EXPECT_EQ(site("later"), laterBefore);
}

// What a killed run left is removed before the next one starts, and only what its journal names
// as temporary names of ours inside the site.
TEST_F(ParallelUpload, RemovesWhatAKilledRunLeft)
{
    serve();
    const Files before{{"version.txt", "2.1.50"},
                       {".htupormiva-0badc0de-3", "half a file"},
                       {"gallery/.htupormiva-0badc0de-7", "half another"},
                       {".htupormiva-journal", "upormiva temporary files\n.htupormiva-0badc0de-3\n"
                                               "gallery/.htupormiva-0badc0de-7\n../outside/.htupormiva-0badc0de-1\n"
                                               "keep.txt\n/site/.htupormiva-0badc0de-9\n"},
                       {"keep.txt", "the owner's"},
                       {".htupormiva-0badc0de-9", "named by an absolute path"}};
    addSite("site", before);
    writeFile(ftp->home() / "outside" / ".htupormiva-0badc0de-1", "not the site's");

    EXPECT_EQ(run(), RunOutcome::Completed);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    EXPECT_TRUE(logHas("Found Ormiva version 2.1.50. This version needs to be updated.\r\nUpdating files...\r\n"
                       "Downloading latest Ormiva code...\r\nOrmiva code downloaded successfully...\r\n"
                       "Removed 2 temporary files that an earlier update of this site left behind.\r\n"))
        << progress.m_strLog;
    Files expected = expectedSite(package, {{"keep.txt", "the owner's"}, {".htupormiva-0badc0de-9", "named by an absolute path"}});
    expectSameTree(site("site"), expected);
    EXPECT_TRUE(fs::exists(ftp->home() / "outside" / ".htupormiva-0badc0de-1"));
}

namespace {

// A real server of the kind sites live on, and what its log must show of an update.
struct RealServer
{
    const char* name;
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> make;
    std::function<void(const FtpPeer& peer, const std::string& log)> checkLog;

    friend std::ostream& operator<<(std::ostream& out, const RealServer& c) { return out << c.name; }
};

// ProFTPD's log of such an update: four logins, sizes from one MLSD of each folder and none asked
// of a file but the journal's.
// How many sizes were asked of files under their temporary names: the listings give those.
// (The survey asks the size of each target, whether there is an old file to keep.)
std::size_t sizesOfSentFiles(const std::string& log)
{
    std::size_t ofSent = 0;
    for (std::size_t at = log.find("\"SIZE "); at != std::string::npos; at = log.find("\"SIZE ", at + 1)) {
        const std::string path = log.substr(at + 6, log.find('"', at + 6) - at - 6);
        ofSent += isTemporaryLeaf(path) && path.find("journal") == std::string::npos
            && path.find("rollback") == std::string::npos && path.find("previous") == std::string::npos
            && !isKeptName(path);
    }
    return ofSent;
}

// The package's files asked for their sizes under their own names (relative to the site) once
// the uploads began: the survey before the renames asks only where the listing of their folder
// would not have named them (a name starting with a dot, where the listing does not show the
// file's own temporary name). The templates and custom.css, asked whether the owner has them,
// the manifest and version.txt are left out.
std::multiset<std::string> sizesOfTargets(const std::string& log)
{
    std::multiset<std::string> asked;
    for (std::size_t at = log.find("\"SIZE ", log.find("\"STOR ")); at != std::string::npos;
         at = log.find("\"SIZE ", at + 1)) {
        const std::string path = log.substr(at + 6, log.find('"', at + 6) - at - 6);
        if (path.empty() || path.front() != '/')
            continue; // a reply's words ("SIZE not allowed in ASCII mode"), not a command
        const std::size_t site = path.find("/site/");
        const std::string relative = site == std::string::npos ? path : path.substr(site + 6);
        const std::string leaf = relative.substr(relative.rfind('/') + 1);
        if (isTemporaryLeaf(path) || isKeptName(path) || isLockFile(path) || leaf == kManifestName
            || relative == "version.txt" || relative == "custom.css" || asciiLower(leaf).rfind("t_", 0) == 0)
            continue;
        asked.insert(relative);
    }
    return asked;
}

void expectVsftpdLog(const FtpPeer&, const std::string& log)
{
    // Four connections, and the renames' own in place of one.
    EXPECT_EQ(occurrences(log, "\"USER "), 5);
    // Sizes come from one listing of each folder, whose dot files vsftpd shows when asked to: no
    // file is asked for its own.
    // And the site's folder once for each of the two templates and custom.css, which SIZE
    // answers 550: only the listing tells they are not there.
    EXPECT_EQ(occurrences(log, "\"LIST -a "), 13) << "the site's folder and the nine with files below it";
    // vsftpd names no MLST: whether the templates, custom.css and each target to be kept exist,
    // SIZE tells; no file sent is asked for its own size.
    EXPECT_EQ(sizesOfSentFiles(log), 0u) << log;
    EXPECT_EQ(occurrences(log, "\"NLST "), 0) << log;
    EXPECT_EQ(sizesOfTargets(log), std::multiset<std::string>{}) << log;
}

void expectProftpdListings(const FtpPeer&, const std::string& log)
{
    // Four connections, and the renames' own in place of one.
    EXPECT_EQ(occurrences(log, "\"PASS (hidden)\" 230"), 5) << log;
    // And the site's folder once for each of the two templates and custom.css, which MLST
    // answers 550: only the listing tells they are not there.
    EXPECT_EQ(occurrences(log, "\"MLSD "), 13) << "the site's folder and the nine with files below it";
    EXPECT_EQ(sizesOfSentFiles(log), 0u) << log;
    EXPECT_EQ(sizesOfTargets(log), std::multiset<std::string>{}) << log;
}

// Every call of the view (pumps, operation texts, error boxes) and on which threads it came: the
// connections work on threads of their own, and none of them may reach the window.
struct ViewThreads
{
    ViewThreads(const ViewThreads&) = delete;
    ViewThreads& operator=(const ViewThreads&) = delete;
    explicit ViewThreads(RecordingView& view)
    {
        const auto note = [this] { seen.insert(std::this_thread::get_id()); };
        view.onPump = [this, note] {
            note();
            if (onPump)
                onPump();
        };
        view.onOperation = [this, note](const std::string& text) {
            note();
            if (onOperation)
                onOperation(text);
        };
        view.onError = [note](const std::string&) { note(); };
    }

    std::set<std::thread::id> seen;
    std::function<void()> onPump;
    std::function<void(const std::string&)> onOperation;
};

// The site after an update from package over before, with the text files as peer stores them.
Files updatedSite(const FtpPeer& peer, const GcabCabinet& package, const Files& before)
{
    Files expected = expectedSite(package, before);
    for (auto& [path, bytes] : expected)
        if (isAscii(path))
            bytes = peer.storedText(toCrlf(withoutCarriageReturns(bytes)));
    return expected;
}

} // namespace

class ParallelUploadOnRealServers : public ::testing::TestWithParam<RealServer>
{
};

// An update with the default four connections on real servers: each stores the text files with
// its own line ends, and the sizes are checked from listings. Only the test's own thread (the
// window's) hears from the run, however many connections work at once.
TEST_P(ParallelUploadOnRealServers, UpdatesOverFourConnections)
{
    std::string skipReason;
    const std::unique_ptr<FtpPeer> peer = GetParam().make(skipReason);
    if (!peer)
        GTEST_SKIP() << skipReason;
    const GcabCabinet package = widePackage();
    RealServerRun r(*peer, package, kReleaseVersionFile);
    const ViewThreads threads(r.view);
    r.addSite("site", {{"version.txt", "2.1.50"}, {"index.php", "<?php // old"}});
    const Files before = r.site("site");

    EXPECT_EQ(r.run(), RunOutcome::Completed);

    EXPECT_TRUE(r.view.texts(Kind::Error).empty()) << ::testing::PrintToString(r.view.texts(Kind::Error));
    Files expected = updatedSite(*peer, package, before);
    Files actual = r.site("site");
    expectManifest(actual, expected);
    EXPECT_EQ(actual, expected);
    // The old index is kept aside beside the new one; the renames went in a row throughout.
    const Files every = everyFileUnder(peer->home() / "site");
    EXPECT_TRUE(std::any_of(every.begin(), every.end(), [](const auto& file) {
        return isKeptName(file.first) && file.second == "<?php // old";
    })) << ::testing::PrintToString(every);
    EXPECT_FALSE(r.logHas("renames in a row")) << r.progress.m_strLog;
    GetParam().checkLog(*peer, peer->log());
    EXPECT_TRUE(r.temporaryFiles().empty()) << ::testing::PrintToString(r.temporaryFiles());
    EXPECT_EQ(threads.seen, std::set<std::thread::id>{std::this_thread::get_id()});
}

// A Cancel while the files go up leaves the site as it was; one once the renames have begun lets
// them, custom.css and version.txt complete the new release. Either way the run stops before the
// next site, nothing of ours is left, and every connection has let go (the run returns).
TEST_P(ParallelUploadOnRealServers, CancelLeavesTheSiteAsPromised)
{
    std::string skipReason;
    const std::unique_ptr<FtpPeer> peer = GetParam().make(skipReason);
    if (!peer)
        GTEST_SKIP() << skipReason;
    const GcabCabinet package = widePackage();
    struct Moment
    {
        const char* site;
        std::function<bool(const std::string& operation)> cancelAt;
        bool updated; // the site holds the new release
    };
    const std::vector<Moment> moments = {
        {"during_uploads", [](const std::string& text) { return text.rfind("Uploading ", 0) == 0; }, false},
        {"during_renames", [](const std::string& text) { return text == "Putting the new files in place"; }, true},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.site);
        RealServerRun r(*peer, package, kReleaseVersionFile);
        ViewThreads threads(r.view);
        threads.onOperation = [&](const std::string& text) {
            if (moment.cancelAt(text))
                r.progress.m_bCancel = true;
        };
        r.addSite(moment.site, {{"version.txt", "2.1.50"}, {"index.php", "<?php // old"}});
        const std::string later = std::string(moment.site) + "_later";
        r.addSite(later);
        const Files before = r.site(moment.site);
        const Files laterBefore = r.site(later);

        EXPECT_EQ(r.run(), RunOutcome::Canceled);

        EXPECT_TRUE(r.view.texts(Kind::Error).empty()) << ::testing::PrintToString(r.view.texts(Kind::Error));
        if (moment.updated) {
            EXPECT_EQ(r.view.texts(Kind::Information), std::vector<std::string>{"Operation canceled"});
            Files actual = r.site(moment.site);
            Files expected = updatedSite(*peer, package, before);
            expectManifest(actual, expected);
            EXPECT_EQ(actual, expected);
        } else {
            EXPECT_EQ(r.site(moment.site), before);
        }
        EXPECT_EQ(r.site(later), laterBefore);
        EXPECT_TRUE(r.temporaryFiles().empty()) << ::testing::PrintToString(r.temporaryFiles());
        EXPECT_EQ(threads.seen, std::set<std::thread::id>{std::this_thread::get_id()});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ParallelUploadOnRealServers,
    ::testing::Values(
        // pyftpdlib: MLSD listings, LF line ends.
        RealServer{"pyftpdlib",
                   [](std::string&) -> std::unique_ptr<FtpPeer> { return std::make_unique<PyftpdlibPeer>(); },
                   [](const FtpPeer&, const std::string&) {}},
        // vsftpd keeps the line ends of text uploads and hides dot files from its listings.
        RealServer{"vsftpd",
                   [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return VsftpdPeer::start(skipReason); },
                   expectVsftpdLog},
        // The same over explicit TLS: the renames in a row go through the TLS of their connection.
        RealServer{"vsftpd_explicit_tls",
                   [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                       VsftpdPeer::Options options;
                       options.tls = ConnectSettings::Encryption::Explicit;
                       return VsftpdPeer::start(skipReason, options);
                   },
                   expectVsftpdLog},
        // OpenSSH's SFTP: the sizes from each folder's long listing.
        RealServer{"sshd_sftp",
                   [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return SshdPeer::start(skipReason); },
                   [](const FtpPeer&, const std::string&) {}},
        // Pure-FTPd (cPanel) stores text without CRs; it logs only the transfers.
        RealServer{"pureftpd",
                   [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return PureFtpdPeer::start(skipReason); },
                   [](const FtpPeer&, const std::string& log) { EXPECT_GT(occurrences(log, "]created "), 0) << log; }},
        RealServer{"pureftpd_explicit_tls",
                   [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                       return PureFtpdPeer::start(skipReason, {.tls = ConnectSettings::Encryption::Explicit});
                   },
                   [](const FtpPeer&, const std::string& log) { EXPECT_GT(occurrences(log, "]created "), 0) << log; }},
        // ProFTPD (Plesk) stores CR LF as LF; its MLSD listings give the sizes.
        RealServer{"proftpd",
                   [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return ProftpdPeer::start(skipReason); },
                   expectProftpdListings},
        RealServer{"proftpd_explicit_tls",
                   [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                       return ProftpdPeer::start(skipReason, {.tls = ConnectSettings::Encryption::Explicit});
                   },
                   expectProftpdListings}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// A shared host that caps the connections of one address, and how it refuses one more.
struct CappingServer
{
    const char* name;
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> make;
    const char* refusal;
    const char* loginMark; // how its log shows a login that succeeded; null: it logs none

    friend std::ostream& operator<<(std::ostream& out, const CappingServer& c) { return out << c.name; }
};

} // namespace

class ParallelUploadUnderAConnectionCap : public ::testing::TestWithParam<CappingServer>
{
};

// A shared host that takes two connections of an address: the update goes on over those, says
// so once, and the later site on the same server asks for no more.
TEST_P(ParallelUploadUnderAConnectionCap, GoesOnOverTheConnectionsTheServerTakes)
{
    std::string skipReason;
    const std::unique_ptr<FtpPeer> peer = GetParam().make(skipReason);
    if (!peer)
        GTEST_SKIP() << skipReason;
    const GcabCabinet package = widePackage();
    RealServerRun r(*peer, package, kReleaseVersionFile);
    r.addSite("first");
    r.addSite("second");

    EXPECT_EQ(r.run(), RunOutcome::Completed);

    EXPECT_TRUE(r.view.texts(Kind::Error).empty()) << ::testing::PrintToString(r.view.texts(Kind::Error));
    const std::string refused = std::string("127.0.0.1 refused connection 3 (") + GetParam().refusal +
                                "): the update goes on over 2 connections.\r\n";
    EXPECT_EQ(occurrences(r.progress.m_strLog, refused), 1) << r.progress.m_strLog;
    for (const std::string name : {"first", "second"}) {
        SCOPED_TRACE(name);
        expectSameTree(r.site(name), expectedSite(package, {}));
        EXPECT_EQ(leftovers(r.site(name)), std::vector<std::string>{});
    }
    if (GetParam().loginMark != nullptr) {
        EXPECT_EQ(occurrences(peer->log(), GetParam().loginMark), 6)
            << "two for each site, and the renames' own in place of one";
    }
    EXPECT_TRUE(r.temporaryFiles().empty()) << ::testing::PrintToString(r.temporaryFiles());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ParallelUploadUnderAConnectionCap,
    ::testing::Values(
        // Pure-FTPd -C 2
        CappingServer{"pureftpd",
                      [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                          return PureFtpdPeer::start(skipReason, {.connectionsPerAddress = 2});
                      },
                      "421 Too many connections (2) from this IP", nullptr},
        // ProFTPD MaxConnectionsPerHost 2
        CappingServer{"proftpd",
                      [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                          return ProftpdPeer::start(skipReason, {.connectionsPerAddress = 2});
                      },
                      "530 Sorry, the maximum number of connections (2) for your host are already connected.",
                      "\"PASS (hidden)\" 230"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pure-FTPd set to rename nothing (-G): no old file is deleted for it, and the site is as it was,
// with a line that says what to do.
TEST(ParallelUploadPureFtpdWithoutRenames, LeavesEveryOldFileInPlace)
{
    std::string skipReason;
    const auto peer = PureFtpdPeer::start(skipReason, {.refusesRenames = true});
    if (!peer)
        GTEST_SKIP() << skipReason;
    RealServerRun r(*peer, widePackage(), kReleaseVersionFile);
    const Files before{{"version.txt", "2.1.50"}, {"index.php", "old index"}, {"gallery/view.php", "old viewer"}};
    r.addSite("site", before);

    EXPECT_EQ(r.run(), RunOutcome::Failed);

    const auto errors = r.view.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind("Error: Ormiva update failed : The server does not rename /site/", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("with SafeReplace=0 in the site list its files are written in place\r\n"),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(r.site("site"), before);
    EXPECT_TRUE(r.temporaryFiles().empty()) << ::testing::PrintToString(r.temporaryFiles());
}

namespace {

// Bounded: until test holds.
bool eventually(const std::function<bool()>& test)
{
    for (int i = 0; i < 4000; ++i) {
        if (test())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string lockOwnerText(const std::string& host, long pid, std::int64_t refreshed)
{
    LockOwner owner{host, pid, "0badc0de", refreshed - 60, refreshed, {}, 0};
    return owner.format();
}

std::int64_t secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The id of a process of this machine that has ended.
long endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<long>(child);
}

// The most connections the server had logged in at once, by its log: from PASS to QUIT.
std::size_t mostLoggedInAtOnce(const std::vector<Command>& log)
{
    std::set<int> in;
    std::size_t most = 0;
    for (const Command& c : log) {
        if (c.verb == "PASS")
            in.insert(c.connection);
        else if (c.verb == "QUIT")
            in.erase(c.connection);
        most = std::max(most, in.size());
    }
    return most;
}

} // namespace

// Two updaters of one site: the second is refused at once with the holder named and what to do,
// touching nothing, and the first completes the site exactly.
TEST_F(ParallelUpload, ASecondUpdaterOfTheSiteIsRefusedWithTheHolderNamed)
{
    serve(options([](auto& o) { o.holdUploads = true; }));
    CSiteInfo& record = addSite("site");
    RecordingView firstView;
    ProgressReporter firstProgress{firstView};
    RunOutcome firstOutcome = RunOutcome::Failed;
    std::thread first([&] { firstOutcome = RunUpdate(firstProgress, {&record}, 0, http.url("/ormiva")).outcome; });
    // All four of its connections wait in a file: from now on only the second run speaks.
    const bool held = eventually([&] { return ftp->heldUploads() >= 4; });
    const fs::path owner = ftp->home() / "site" / kLockFolderName / kLockOwnerName;
    const std::string ownerBefore = fs::exists(owner) ? readFile(owner) : std::string();
    const std::size_t commandsBefore = ftp->commands().size();

    const RunOutcome second = held ? run() : RunOutcome::Completed;
    const std::vector<Command> log = ftp->commands();
    ftp->release();
    first.join();
    ASSERT_TRUE(held);

    EXPECT_EQ(second, RunOutcome::Failed);
    const auto errors = view.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind("Error: The site is locked by another run : process " + std::to_string(::getpid()) + " on "
                                  + SiteLock::machineName() + " has held it since ",
                              0),
              0u)
        << errors[0];
    EXPECT_NE(errors[0].find(" UTC (last refreshed "), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("\nWait until that run has ended. If it no longer runs, remove the folder "
                             "/site/.htupormiva-lock from the site and try again.\r\n"),
              std::string::npos)
        << errors[0];
    EXPECT_FALSE(logHas("Updating files...")) << progress.m_strLog;
    EXPECT_EQ(ownerBefore.find("upormiva site lock\n"), 0u) << ownerBefore;
    // Beside the lock it writes, and removes at once, the file whose time is the server's clock.
    const auto isClock = [](const std::string& a) { return a.rfind("/site/.htupormiva-clock-", 0) == 0; };
    for (std::size_t i = commandsBefore; i < log.size(); ++i) {
        EXPECT_TRUE(((log[i].verb != "STOR" && log[i].verb != "DELE") || isClock(log[i].argument))
                    && log[i].verb != "RNFR" && log[i].verb != "RMD")
            << log[i].verb << " " << log[i].argument << ": the second run touched the site";
    }

    EXPECT_EQ(firstOutcome, RunOutcome::Completed);
    EXPECT_TRUE(firstView.texts(Kind::Error).empty()) << ::testing::PrintToString(firstView.texts(Kind::Error));
    expectSameTree(site("site"), expectedSite(package, {}));
    expectNothingLeft("site");
    EXPECT_FALSE(fs::exists(ftp->home() / "site" / kLockFolderName));
}

// A killed run's lock (its process of this machine no longer runs) and one not refreshed for
// two hours are taken over, with a line each; both sites are updated and their locks gone.
TEST_F(ParallelUpload, TakesOverTheLockOfAKilledRunOrAStaleOne)
{
    serve();
    const long killed = endedProcess();
    addSite("killed", {{"version.txt", "2.1.50"},
                       {std::string(kLockFolderName) + "/" + kLockOwnerName,
                        lockOwnerText(SiteLock::machineName(), killed, secondsNow())}});
    addSite("stale", {{"version.txt", "2.1.50"},
                      {std::string(kLockFolderName) + "/" + kLockOwnerName,
                       lockOwnerText("elsewhere", 4242, secondsNow() - 7200)}});
    // Two hours old by the server's clock, which alone judges another machine's lock.
    const fs::path staleOwner = ftp->home() / "stale" / kLockFolderName / kLockOwnerName;
    fs::last_write_time(staleOwner, fs::last_write_time(staleOwner) - std::chrono::hours(2));

    EXPECT_EQ(run(), RunOutcome::Completed);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    EXPECT_TRUE(logHas("The site's lock was held by process " + std::to_string(killed)
                       + " on this machine, which no longer runs: taken over.\r\n"))
        << progress.m_strLog;
    EXPECT_TRUE(logHas("The site's lock of process 4242 on elsewhere was last refreshed "));
    EXPECT_TRUE(logHas(" UTC, more than 60 minutes ago: taken over.\r\n")) << progress.m_strLog;
    for (const std::string name : {"killed", "stale"}) {
        SCOPED_TRACE(name);
        expectSameTree(site(name), expectedSite(package, {}));
        expectNothingLeft(name);
        EXPECT_FALSE(fs::exists(ftp->home() / name / kLockFolderName));
    }
}

// status and verify write nothing and take no lock, whoever holds it; an update and a rollback
// of a locked site are refused before anything of it changes; a site whose update fails keeps
// no lock of its own.
TEST_F(ParallelUpload, OnlyWhatWritesTheSiteTakesItsLock)
{
    serve(options([](auto& o) { o.shortText = "SHORT-ME"; }));
    const std::string theirs = lockOwnerText("elsewhere", 4242, secondsNow());
    const Files locked{{"version.txt", "2.1.50"}, {std::string(kLockFolderName) + "/" + kLockOwnerName, theirs}};
    CSiteInfo& site1 = addSite("locked", locked);

    const RunResult status = checkSites(progress, {&site1}, http.url("/ormiva"), {}, {});
    ASSERT_EQ(status.sites.size(), 1u);
    EXPECT_EQ(status.sites[0].state, SiteState::NeedsUpdate) << status.sites[0].error;
    EXPECT_EQ(verifySite(site1).outcome, SiteVerification::Outcome::Version);
    for (const Command& c : ftp->commands())
        EXPECT_TRUE(c.verb != "MKD" && c.verb != "STOR" && c.verb != "RMD") << c.verb << " " << c.argument;

    const RollbackResult rollback = RunRollback(progress, site1, http.url("/ormiva"));
    EXPECT_EQ(rollback.outcome, RollbackOutcome::Failed);
    EXPECT_EQ(rollback.error.rfind("Error: The site is locked by another run : process 4242 on elsewhere has held it "
                                   "since ",
                                   0),
              0u)
        << rollback.error;
    EXPECT_EQ(run(), RunOutcome::Failed);
    EXPECT_EQ(site("locked"), locked) << "nothing of the locked site changed";

    // A file stored short fails the update: its own lock goes with it.
    CSiteInfo& failing = addSite("failing", {{"version.txt", "2.1.50"}});
    view.events.clear();
    EXPECT_EQ(RunUpdate(progress, {&failing}, 0, http.url("/ormiva")).outcome, RunOutcome::Failed);
    const auto errors = view.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind("Error: Ormiva update failed : ", 0), 0u) << errors[0];
    EXPECT_EQ(site("failing"), (Files{{"version.txt", "2.1.50"}}));
}

namespace {

// One site's upload on a thread of its own, as a run's sites go side by side: its first
// connection takes a unit of the shared budget, then the package goes up and custom.css and
// version.txt after it, as the run writes them.
struct SiteOnItsThread
{
    RecordingView view;
    ProgressReporter progress{view};
    PackageUploadEnd end = PackageUploadEnd::Failed;
    std::string failure;

    void run(HostBudget& budget, CSiteInfo& site, const std::string& package)
    {
        try {
            TransferSession session;
            HostBudget::Lease first = budget.takeFirst(hostOf(site), {});
            std::unique_ptr<FtpLink> link = connectSite(session, site);
            std::string base;
            if (!link->SetRemoteDir(site.m_strPath) || !link->GetRemoteDir(base))
                throw std::runtime_error("no folder");
            UploadRun upload{[&] { return prepareSiteLink(session, site); }, budget, {},
                             [&](const SiteFileNames& names) {
                                 link->SetRemoteDir(base);
                                 replaceRemoteFile(*link, "custom.css", kCustomCss, names.customCss);
                                 replaceRemoteFile(*link, "version.txt", kLatest, names.versionFile, names.versionKept);
                             },
                             std::nullopt};
            ProgressUploadReporter reporter(progress);
            end = uploadPackage(reporter, upload, site, *link, base, package, false);
            link->Close();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
};

} // namespace

// Two sites of one host at once on a server that takes three logins of an address, their budget:
// the first holds all three; the second waits, and gets one of the first's extra connections
// as soon as that one's file is done, long before the first site ends. Never more logins at once
// than the budget; both sites exact.
TEST_F(ParallelUpload, TwoSitesOfAHostShareItsBudgetAndNeitherWaitsLong)
{
    serve(options([](auto& o) {
        o.holdUploads = true;
        o.maxPerIp = 3;
    }));
    CSiteInfo& first = addSite("first");
    CSiteInfo& second = addSite("second");
    second.m_hostConnections = 3;
    HostBudget budget({&first, &second});
    ASSERT_EQ(budget.budget(hostOf(first)), 3);
    TempDir dir;
    const std::string cab = (dir / "ormiva.cab").string();
    package.write(cab);

    SiteOnItsThread a;
    SiteOnItsThread b;
    std::thread ta([&] { a.run(budget, first, cab); });
    ASSERT_TRUE(eventually([&] { return ftp->heldUploads() >= 3; })) << "the first site's three connections send";
    const std::size_t firstsOnly = ftp->commands().size();
    std::thread tb([&] { b.run(budget, second, cab); });
    const bool waits = eventually([&] { return budget.waiting(hostOf(first)) == 1; });
    ftp->release();
    ta.join();
    tb.join();
    ASSERT_TRUE(waits) << "the second site waits for a connection";

    EXPECT_EQ(a.end, PackageUploadEnd::Uploaded) << a.failure << ::testing::PrintToString(a.view.texts(Kind::Error));
    EXPECT_EQ(b.end, PackageUploadEnd::Uploaded) << b.failure << ::testing::PrintToString(b.view.texts(Kind::Error));
    const std::vector<Command> log = ftp->commands();
    EXPECT_LE(mostLoggedInAtOnce(log), 3u);
    EXPECT_EQ(a.progress.m_strLog.find("refused connection"), std::string::npos) << a.progress.m_strLog;
    EXPECT_EQ(b.progress.m_strLog.find("refused connection"), std::string::npos) << b.progress.m_strLog;
    // The first site's connections are those that had logged in before the second began; one of
    // them quits before the first site's first rename: the one it gave back.
    std::set<int> firsts;
    for (std::size_t i = 0; i < firstsOnly; ++i)
        if (log[i].verb == "PASS")
            firsts.insert(log[i].connection);
    EXPECT_EQ(firsts.size(), 3u);
    const std::size_t firstRename = find(log, "RNFR", [](const std::string& a) { return a.rfind("/first/", 0) == 0; });
    ASSERT_NE(firstRename, std::string::npos);
    // (A second one may quit there too: the renames in a row take the place of another.)
    std::size_t givenBack = 0;
    std::size_t secondsLogin = std::string::npos;
    for (std::size_t i = firstsOnly; i < firstRename; ++i) {
        givenBack += log[i].verb == "QUIT" && firsts.count(log[i].connection) ? 1 : 0;
        if (secondsLogin == std::string::npos && log[i].verb == "PASS" && !firsts.count(log[i].connection))
            secondsLogin = i;
    }
    EXPECT_GE(givenBack, 1u) << "an extra connection of the first site went back to the second";
    EXPECT_NE(secondsLogin, std::string::npos) << "the second site logged in before the first site's renames";
    for (const std::string name : {"first", "second"}) {
        SCOPED_TRACE(name);
        expectSameTree(site(name), expectedSite(package, {}));
        EXPECT_EQ(leftovers(site(name)), std::vector<std::string>{});
    }
    EXPECT_EQ(budget.held(hostOf(first)), 0);
}

// The same two sites on a server that takes fewer logins than their budget: the refusal lowers
// the host's budget for both, is said once, and both sites are exact.
TEST_F(ParallelUpload, ARefusalLowersTheBudgetOfEverySiteOfTheHost)
{
    serve(options([](auto& o) { o.maxPerIp = 2; }));
    CSiteInfo& first = addSite("first");
    CSiteInfo& second = addSite("second");
    HostBudget budget({&first, &second});
    ASSERT_EQ(budget.budget(hostOf(first)), 4);
    TempDir dir;
    const std::string cab = (dir / "ormiva.cab").string();
    package.write(cab);

    SiteOnItsThread a;
    a.run(budget, first, cab);
    EXPECT_EQ(budget.budget(hostOf(first)), 2);
    SiteOnItsThread b;
    b.run(budget, second, cab);

    EXPECT_EQ(a.end, PackageUploadEnd::Uploaded) << a.failure;
    EXPECT_EQ(b.end, PackageUploadEnd::Uploaded) << b.failure;
    EXPECT_EQ(occurrences(a.progress.m_strLog + b.progress.m_strLog, "refused connection"), 1)
        << a.progress.m_strLog << b.progress.m_strLog;
    EXPECT_LE(mostLoggedInAtOnce(ftp->commands()), 2u);
    for (const std::string name : {"first", "second"}) {
        SCOPED_TRACE(name);
        expectSameTree(site(name), expectedSite(package, {}));
    }
}

// The lock is written anew while the run goes, on the site's first connection between two of its
// steps, uploads among them; the run still ends with the site exact and the lock gone.
TEST_F(ParallelUpload, TheLockIsRefreshedBetweenStepsWhileTheUploadGoes)
{
    serve();
    CSiteInfo& record = addSite("site");
    RunOptions options;
    options.lockTimes.refresh = std::chrono::seconds(0);

    EXPECT_EQ(RunUpdate(progress, {&record}, 0, http.url("/ormiva"), options).outcome, RunOutcome::Completed);

    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
    const std::vector<Command> log = ftp->commands();
    const std::string owner = std::string("/site/") + kLockFolderName + "/" + kLockOwnerName;
    const auto isOwner = [&](const std::string& a) { return a == owner; };
    const std::size_t firstUpload = find(log, "STOR", [](const std::string& a) { return isTemporaryLeaf(a); });
    const std::size_t lastUpload = find(log, "STOR", [](const std::string& a) { return isTemporaryLeaf(a); }, true);
    ASSERT_NE(firstUpload, std::string::npos);
    int refreshes = 0;
    for (std::size_t i = firstUpload; i < lastUpload; ++i)
        refreshes += log[i].verb == "STOR" && isOwner(log[i].argument) ? 1 : 0;
    EXPECT_GT(refreshes, 0) << "refreshed while the files went up";
    expectSameTree(site("site"), expectedSite(package, {}));
    expectNothingLeft("site");
    EXPECT_FALSE(fs::exists(ftp->home() / "site" / kLockFolderName));
}

// A site's first login refused as one too many while another site of the host holds the only
// connection the server takes: the budget comes down to that one, the log says so, and the site
// logs in once the other has given its connection back.
TEST_F(ParallelUpload, AFirstLoginRefusedAsOneTooManyWaitsForTheOtherSite)
{
    serve(options([](auto& o) {
        o.holdUploads = true;
        o.maxPerIp = 1;
    }));
    CSiteInfo& first = addSite("first");
    first.m_connections = 1;
    CSiteInfo& second = addSite("second");
    second.m_hostConnections = 2;
    HostBudget budget({&first, &second});
    TempDir dir;
    const std::string cab = (dir / "ormiva.cab").string();
    package.write(cab);

    SiteOnItsThread a;
    std::thread ta([&] { a.run(budget, first, cab); });
    ASSERT_TRUE(eventually([&] { return ftp->heldUploads() >= 1; }));
    bool entered = false;
    std::thread tb([&] {
        TransferSession session;
        CReleaseInfo release(&progress, http.url("/ormiva"));
        const LoginRefusal noRefusal;
        const TrustQuestion noQuestion;
        const TrustCommand noCommand;
        RunContext run{progress, session, release, 0, noRefusal, noQuestion, noCommand, &budget};
        const EnteredSite link = enterSite(run, second);
        entered = static_cast<bool>(link);
        if (link)
            link->Close();
    });
    const bool waits = eventually([&] { return budget.waiting(hostOf(first)) == 1; });
    ftp->release();
    ta.join();
    tb.join();
    ASSERT_TRUE(waits) << progress.m_strLog;

    EXPECT_EQ(a.end, PackageUploadEnd::Uploaded) << a.failure;
    EXPECT_TRUE(entered) << progress.m_strLog;
    EXPECT_TRUE(logHas("127.0.0.1 refused a connection (421 Too many connections from the same IP address.): waiting "
                       "until another site there frees one.\r\n"))
        << progress.m_strLog;
    EXPECT_EQ(budget.budget(hostOf(first)), 1);
    EXPECT_EQ(budget.held(hostOf(first)), 0);
    EXPECT_TRUE(view.texts(Kind::Error).empty()) << ::testing::PrintToString(view.texts(Kind::Error));
}

namespace {

struct LockPeer
{
    const char* name;
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> make;

    friend std::ostream& operator<<(std::ostream& out, const LockPeer& p) { return out << p.name; }
};

} // namespace

class SiteLockOnRealServers : public ::testing::TestWithParam<LockPeer>
{
};

// On the servers of shared hosts and over SFTP: a killed run's lock is taken over at once and the
// site updated exactly, its lock gone; a site another machine's run holds is refused with that run
// named, and nothing of it changes.
TEST_P(SiteLockOnRealServers, TakesOverAKilledRunsLockAndRefusesAHeldOne)
{
    std::string skipReason;
    const std::unique_ptr<FtpPeer> peer = GetParam().make(skipReason);
    if (!peer)
        GTEST_SKIP() << skipReason;
    const GcabCabinet package = widePackage();
    RealServerRun r(*peer, package, kReleaseVersionFile);
    const long killed = endedProcess();
    const std::string owner = std::string(kLockFolderName) + "/" + kLockOwnerName;
    r.addSite("killed", {{"version.txt", "2.1.50"}, {owner, lockOwnerText(SiteLock::machineName(), killed, secondsNow())}});
    const Files held{{"version.txt", "2.1.50"}, {owner, lockOwnerText("elsewhere", 4242, secondsNow())}};
    r.addSite("held", held);
    const Files heldBefore = r.site("held");

    EXPECT_EQ(r.run(), RunOutcome::Failed);

    EXPECT_TRUE(r.logHas("The site's lock was held by process " + std::to_string(killed)
                         + " on this machine, which no longer runs: taken over.\r\n"))
        << r.progress.m_strLog;
    expectSameTree(r.site("killed"), expectedSite(package, {}));
    EXPECT_FALSE(fs::exists(peer->home() / "killed" / kLockFolderName));
    const auto errors = r.view.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind("Error: The site is locked by another run : process 4242 on elsewhere has held it since ", 0),
              0u)
        << errors[0];
    EXPECT_EQ(r.site("held"), heldBefore);
    EXPECT_TRUE(r.temporaryFiles().empty()) << ::testing::PrintToString(r.temporaryFiles());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SiteLockOnRealServers,
    ::testing::Values(
        LockPeer{"vsftpd", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return VsftpdPeer::start(skipReason); }},
        LockPeer{"pureftpd",
                 [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return PureFtpdPeer::start(skipReason); }},
        LockPeer{"proftpd",
                 [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return ProftpdPeer::start(skipReason); }},
        LockPeer{"sshd_sftp", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return SshdPeer::start(skipReason); }}),
    [](const auto& info) { return std::string(info.param.name); });
