#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <ostream>
#include <set>

#include "net/ConnectSettings.h"
#include "progress/ProgressReporter.h"
#include "sites/CSiteInfo.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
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
#include "update/UpdateRun.h"
#include "upload/ReplacementNames.h"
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
    // no folder is listed again after the renames.
    const std::size_t lastMlsd = find(log, "MLSD", any, true);
    ASSERT_NE(lastMlsd, std::string::npos);
    EXPECT_LT(lastMlsd, firstRename);
    const std::size_t lastList = find(log, "LIST", any, true);
    const std::size_t lastListing = lastList == std::string::npos ? lastMlsd : std::max(lastList, lastMlsd);
    ASSERT_TRUE(lastSize != std::string::npos || lastListing != std::string::npos);
    EXPECT_LT(lastSize == std::string::npos ? lastListing : lastListing == std::string::npos ? lastSize
                                                                                             : std::max(lastSize, lastListing),
              firstRename)
        << "every size is checked before the first rename";
    // The manifest goes over the old one after every file is in place (a second time where the
    // first came within two seconds of the files), then custom.css and, last, version.txt;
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
    // (The manifest may be written twice, the second time over the first.)
    EXPECT_EQ(find(log, "DELE",
                   [](const std::string& a) { return !isTemporaryLeaf(a) && a != std::string("/site/") + kManifestName; }),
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
    EXPECT_EQ(find(ftp->commands(), "DELE", [](const std::string& a) { return !isTemporaryLeaf(a); }), std::string::npos)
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

void expectVsftpdLog(const FtpPeer&, const std::string& log)
{
    // Four connections, and the renames' own in place of one.
    EXPECT_EQ(occurrences(log, "\"USER "), 5);
    // Sizes come from one listing of each folder, whose dot files vsftpd shows when asked to: no
    // file is asked for its own.
    EXPECT_EQ(occurrences(log, "\"LIST -a "), 10) << "the site's folder and the nine with files below it";
    // vsftpd names no MLST: whether the templates, custom.css and each target to be kept exist,
    // SIZE tells; no file sent is asked for its own size.
    EXPECT_EQ(sizesOfSentFiles(log), 0u) << log;
    EXPECT_EQ(occurrences(log, "\"NLST "), 0) << log;
}

void expectProftpdListings(const FtpPeer&, const std::string& log)
{
    // Four connections, and the renames' own in place of one.
    EXPECT_EQ(occurrences(log, "\"PASS (hidden)\" 230"), 5) << log;
    EXPECT_EQ(occurrences(log, "\"MLSD "), 10) << "the site's folder and the nine with files below it";
    EXPECT_EQ(sizesOfSentFiles(log), 0u) << log;
}

} // namespace

class ParallelUploadOnRealServers : public ::testing::TestWithParam<RealServer>
{
};

// An update with the default four connections on real servers: each stores the text files with
// its own line ends, and the sizes are checked from listings.
TEST_P(ParallelUploadOnRealServers, UpdatesOverFourConnections)
{
    std::string skipReason;
    const std::unique_ptr<FtpPeer> peer = GetParam().make(skipReason);
    if (!peer)
        GTEST_SKIP() << skipReason;
    const GcabCabinet package = widePackage();
    RealServerRun r(*peer, package, kReleaseVersionFile);
    r.addSite("site", {{"version.txt", "2.1.50"}, {"index.php", "<?php // old"}});
    const Files before = r.site("site");

    EXPECT_EQ(r.run(), RunOutcome::Completed);

    EXPECT_TRUE(r.view.texts(Kind::Error).empty()) << ::testing::PrintToString(r.view.texts(Kind::Error));
    Files expected = expectedSite(package, before);
    for (auto& [path, bytes] : expected)
        if (isAscii(path))
            bytes = peer->storedText(toCrlf(withoutCarriageReturns(bytes)));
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
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ParallelUploadOnRealServers,
    ::testing::Values(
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
