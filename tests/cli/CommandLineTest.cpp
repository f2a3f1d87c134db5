#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include <QCoreApplication>

#include "sites/CSiteInfo.h"
#include "sites/KeychainSecretStore.h"
#include "tests/cli/ChildProcess.h"
#include "tests/net/SilentListener.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "update/ProgressReporter.h"
#include "update/UpdateRun.h"

namespace fs = std::filesystem;

namespace {

const std::string kLatest = "2.1.57";
// The most resident memory a run may take, whatever the servers send (under the sanitizers too).
constexpr long kMemoryBoundKib = 100 * 1024;
const std::string kOwnTemplate = "<html><!-- the owner's own front page --></html>\n";

struct Site
{
    std::string name;
    std::string path;
    std::string password = "secret";
    int port = 0; // 0: the fixture's FTP server
};

std::string withLineFeeds(std::string text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            result += text[i];
    }
    return result;
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits for a file a peer creates; bounded, so a peer that never gets there fails the test.
bool appears(const fs::path& path)
{
    for (int i = 0; i < 6000 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

// An old site, with the owner's own t_index.php, and a site at the latest build.
void makeOldSite(const fs::path& home, const std::string& folder)
{
    writeFile(home / folder / "version.txt", "2.1.50");
    writeFile(home / folder / "t_index.php", kOwnTemplate);
}

void makeCurrentSite(const fs::path& home, const std::string& folder)
{
    writeFile(home / folder / "version.txt", kLatest);
    writeFile(home / folder / "custom.css", "/* mine */\n");
}

std::vector<std::string> filesUnder(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Both programs take the same commands; each names itself in its messages.
struct Program
{
    const char* binary;
    const char* name;

    friend std::ostream& operator<<(std::ostream& out, const Program& p) { return out << p.name; }
};

const Program kWindowsProgram{UPORMIVA_BINARY, "upormiva"};
const Program kCommandLineProgram{UPORMIVA_CLI_BINARY, "upormiva-cli"};

class CommandLineTest : public testing::TestWithParam<Program>
{
protected:
    void SetUp() override
    {
        fs::create_directories(m_tmp);
        const int made = runProgram({{"/usr/bin/python3", std::string(UPORMIVA_SOURCE_DIR) + "/demo/make_samples.py",
                                      "release", (m_release.root() / "ormiva").string()},
                                     {}, {}, m_dir / "make"});
        ASSERT_EQ(made, 0);
    }

    std::string releaseUrl() const { return m_release.url("/ormiva"); }

    // A site list the reader takes passwords from, so no secret store is asked.
    std::string writeList(const std::vector<Site>& sites, const std::string& extra = {})
    {
        std::string text;
        int n = 0;
        for (const Site& site : sites) {
            text += "[Site" + std::to_string(++n) + "]\r\nName=" + site.name + "\r\nServer=127.0.0.1\r\nPort=" +
                    std::to_string(site.port ? site.port : m_ftp.port()) + "\r\nPassive=1\r\nUser=" + m_ftp.user() +
                    "\r\nPassword=" + site.password + "\r\nPath=" + site.path + "\r\n\r\n";
        }
        text += extra;
        const fs::path path = m_dir / "sites.ini";
        writeFile(path, text);
        return path.string();
    }

    ChildProcess::Options program(const std::vector<std::string>& args, const std::string& releaseUrl = {})
    {
        ChildProcess::Options options;
        options.argv.push_back(GetParam().binary);
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.environment["UPORMIVA_RELEASE_URL"] = releaseUrl.empty() ? this->releaseUrl() : releaseUrl;
        options.environment["TMPDIR"] = m_tmp.string();
        options.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
        options.outputDir = m_dir / ("run" + std::to_string(++m_runs));
        return options;
    }

    std::string name() const { return GetParam().name; }

    TempDir m_dir;
    fs::path m_tmp = m_dir / "tmp"; // the program's temporary folder: empty again after every run
    HttpServer m_release;
    FtpServer m_ftp;
    int m_runs = 0;
};

TEST_P(CommandLineTest, ListPrintsEverySiteInOrderAndNeverAPassword)
{
    const std::string canary = "CANARY-pw-7f3a";
    // Second has no Password key: list must not go to the store for it (the bus below is dead).
    const std::string list = writeList({{"Old album", "/old", canary}, {"Second", "public_html", ""}},
                                       "[Site3]\r\nServer=bare.example\r\nPassive=0\r\nPassword=" + canary + "\r\n");
    const std::string before = readFile(list);
    const std::string port = std::to_string(m_ftp.port());

    auto options = program({"list", "--sites", list});
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (m_dir / "no-bus").string();
    ChildProcess child(options);
    ASSERT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(child.err(), "");
    EXPECT_EQ(child.out(), "Old album\t127.0.0.1\t" + port + "\t1\tuser\t/old\n"
                           "Second\t127.0.0.1\t" + port + "\t1\tuser\tpublic_html\n"
                           "bare.example\tbare.example\t21\t0\t\t/\n");
    EXPECT_EQ(child.out().find(canary), std::string::npos);
    EXPECT_EQ(child.err().find(canary), std::string::npos);
    EXPECT_EQ(readFile(list), before) << "the command line never writes the list";
}

TEST_P(CommandLineTest, UpdateLogIsTheWindowsLogLineForLine)
{
    // The same two sites on two servers: one updated by the engine in this process, as the
    // window runs it, the other by the program.
    FtpServer twin;
    for (const fs::path& home : {m_ftp.home(), twin.home()}) {
        makeCurrentSite(home, "current");
        makeOldSite(home, "old");
    }
    const std::string list = writeList({{"Current", "/current"}, {"Old", "/old"}});
    const std::string before = readFile(list);

    RecordingView window;
    ProgressReporter reporter(window);
    CSiteInfo current("Current", "127.0.0.1", twin.port(), 1, twin.user(), twin.password(), "/current");
    CSiteInfo old("Old", "127.0.0.1", twin.port(), 1, twin.user(), twin.password(), "/old");
    RunUpdate(reporter, {&current, &old}, 0, releaseUrl());
    ASSERT_EQ(window.texts(RecordingView::Event::Information),
              std::vector<std::string>{"Operation completed successfully"});

    ChildProcess child(program({"--sites", list, "update", "--all"}));
    ASSERT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(child.out(), withLineFeeds(reporter.m_strLog));
    EXPECT_EQ(child.err(), "Operation completed successfully\n") << "no operation line when stderr is no terminal";

    EXPECT_EQ(readFile(m_ftp.home() / "old" / "version.txt"), kLatest);
    EXPECT_EQ(readFile(m_ftp.home() / "old" / "t_index.php"), kOwnTemplate);
    EXPECT_TRUE(fs::exists(m_ftp.home() / "old" / "images" / "icons" / "next.png"));
    EXPECT_EQ(filesUnder(m_ftp.home() / "current"), (std::vector<std::string>{"custom.css", "version.txt"}));
    EXPECT_EQ(readFile(list), before);
    EXPECT_TRUE(fs::is_empty(m_tmp)) << "the package and extracted files are gone";
}

TEST_P(CommandLineTest, UpdateExitStatusSaysHowTheRunEnded)
{
    makeOldSite(m_ftp.home(), "old");
    makeCurrentSite(m_ftp.home(), "current");
    struct Case
    {
        const char* label;
        std::vector<Site> sites;
        std::vector<std::string> args;
        std::string release; // empty: the fixture's
        int status;
        std::string errorStart; // what standard error starts with
        std::string logEnd;     // what the log on standard output ends with
    };
    const std::vector<Case> cases = {
        {"named sites only, in list order", {{"Old", "/old"}, {"Current", "/current"}}, {"update", "Current"}, "", 0,
         "Operation completed successfully\n", "This version is up to date.\n"},
        {"--always updates a current site too", {{"Current", "/current"}}, {"update", "--always", "Current"}, "", 0,
         "Operation completed successfully\n", "Success. Ormiva updated successfully.\n"},
        {"a path the server refuses", {{"Current", "/current"}, {"Missing", "/missing"}}, {"update", "--all"}, "", 1,
         "Error: Unable to set FTP directory to /missing : \n",
         "Error: Unable to set FTP directory to /missing : \n"},
        {"a wrong password", {{"Current", "/current", "wrong"}}, {"update", "--all"}, "", 1,
         "Error: An error occured accessing FTP : ", "\n"},
        {"no release folder", {{"Current", "/current"}}, {"update", "--all"}, "/nowhere", 1,
         "Error: Unable to get current Ormiva version from http://127.0.0.1:", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string list = writeList(c.sites);
        auto args = c.args;
        args.insert(args.begin(), {"--sites", list});
        ChildProcess child(program(args, c.release.empty() ? "" : m_release.url(c.release)));
        EXPECT_EQ(child.wait(), c.status) << child.err();
        EXPECT_EQ(child.err().substr(0, c.errorStart.size()), c.errorStart) << child.err();
        const std::string out = child.out();
        EXPECT_GE(out.size(), c.logEnd.size());
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), c.logEnd.size())), c.logEnd) << out;
        EXPECT_EQ(out.find('\r'), std::string::npos);
        EXPECT_TRUE(fs::is_empty(m_tmp));
    }
    EXPECT_EQ(readFile(m_ftp.home() / "old" / "version.txt"), "2.1.50") << "Old was never named";
}

TEST_P(CommandLineTest, UsageErrorsContactNothing)
{
    makeOldSite(m_ftp.home(), "old");
    const std::string list = writeList({{"Old", "/old"}});
    const std::vector<std::vector<std::string>> cases = {
        {"--sites", list, "update", "Old", "Nobody"},
        {"--sites", list, "verify", "Nobody"},
        {"--sites", list, "update"},
        {"--sites", list, "frobnicate"},
        {"--sites", list, "--bogus"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        ChildProcess child(program(args));
        EXPECT_EQ(child.wait(), 2);
        EXPECT_EQ(child.out(), "");
        EXPECT_EQ(child.err().rfind(name() + ": ", 0), 0u) << child.err();
    }
    EXPECT_EQ(m_release.requestCount("/ormiva/version.txt"), 0);
    EXPECT_EQ(readFile(m_ftp.home() / "old" / "version.txt"), "2.1.50");
}

TEST_P(CommandLineTest, HelpVersionAndAMissingList)
{
    ChildProcess help(program({"--help"}));
    EXPECT_EQ(help.wait(), 0);
    EXPECT_EQ(help.out().rfind("Usage: " + name() + " [--sites FILE]", 0), 0u);

    ChildProcess version(program({"list", "--version"}));
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(version.out(), name() + " 1.0\n");

    const std::string missing = (m_dir / "no-such.ini").string();
    for (const char* command : {"list", "verify"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{"--sites", missing, command};
        if (std::string(command) == "verify")
            args.push_back("Old");
        ChildProcess child(program(args));
        EXPECT_EQ(child.wait(), 1);
        EXPECT_EQ(child.err(), name() + ": cannot read the site list " + missing + ": No such file or directory\n");
        EXPECT_FALSE(fs::exists(missing));
    }
}

// A gated FTP server (tests/cli/gated_ftp_server.py) on a folder of its own, holding the old and
// the current site; options pick what it holds back or takes in slowly.
class GatedServer
{
public:
    explicit GatedServer(const std::vector<std::string>& options)
    {
        makeOldSite(home(), "old");
        makeCurrentSite(home(), "current");
        std::vector<std::string> argv{"/usr/bin/python3", std::string(UPORMIVA_CLI_TEST_DIR) + "/gated_ftp_server.py",
                                      "--root", home().string(), "--user", "user", "--password", "secret",
                                      "--gate-dir", m_dir.str()};
        argv.insert(argv.end(), options.begin(), options.end());
        m_server = std::make_unique<ServerProcess>(argv);
    }

    fs::path home() const { return m_dir / "home"; }
    int port() const { return m_server->port(); }
    bool reached(const std::string& marker) const { return appears(m_dir / marker); } // "held", "receiving"
    void release() { writeFile(m_dir / "go", ""); }

private:
    TempDir m_dir;
    std::unique_ptr<ServerProcess> m_server;
};

// Waits, bounded, until the program's log shows text.
bool logShows(const ChildProcess& child, const std::string& text)
{
    const auto shows = [&] {
        try {
            return child.out().find(text) != std::string::npos;
        } catch (const std::exception&) {
            return false; // the child has not made its output file yet
        }
    };
    for (int i = 0; i < 6000 && !shows(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return shows();
}

std::string ending(const std::string& text, std::size_t size)
{
    return text.substr(text.size() - std::min(text.size(), size));
}

const std::string kCanceled = "\n\n--- Operation canceled ---\n";
const std::string kRuleLine = "=============================================\n";

// Ctrl-C, SIGTERM and SIGHUP land where the Cancel button would, and end the run within a second
// while the server is silent: each case's server holds back its answer (or takes a file in
// slowly) until the program has ended, so the moment is known without guessing at time.
TEST_P(CommandLineTest, SignalCancelsTheRunAtOnceAndCleansUp)
{
    struct Case
    {
        const char* label;
        int signalNumber;
        std::vector<std::string> serverOptions;
        std::string marker;       // what the server shows once the moment has come
        std::vector<std::string> sites;
        int seconds;              // how soon the program has ended: the bound, with a wide margin
        std::string logEnd;
        std::string errors;
        std::string notUploaded;  // a package file the stop kept off the old site
        std::string arrivedWhole = {}; // a file the stop let finish, with its size
        std::size_t wholeSize = 0;
    };
    const std::vector<Case> cases = {
        {"Ctrl-C while the server holds back a site's version.txt", SIGINT, {"--gate", "RETR:version.txt"}, "held",
         {"current", "old"}, 10, "Connected successfully.\n" + kCanceled, "Operation canceled\n", "index.php"},
        {"SIGTERM while the server holds back the login", SIGTERM, {"--gate", "PASS:secret"}, "held", {"old"}, 10,
         " Site: old\n" + kRuleLine + kCanceled, "Operation canceled\n", "index.php"},
        // Before its first byte an upload is a wait like any other: abandoned, as the upload's
        // own Cancel check would, with nothing said.
        {"SIGHUP while the server holds back an upload", SIGHUP, {"--gate", "STOR:logo.png"}, "held", {"old"}, 10,
         "Ormiva code downloaded successfully...\n", "", "images/logo.png"},
        {"Ctrl-C while an upload is sending", SIGINT, {"--slow-upload", "logo.png:10000"}, "receiving", {"old"}, 120,
         "Canceling after the current file...\n", "", "images/background.jpg", "images/logo.png", 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GatedServer server(c.serverOptions);
        std::vector<Site> sites;
        for (const std::string& folder : c.sites)
            sites.push_back({folder, "/" + folder, "secret", server.port()});
        const std::string list = writeList(sites);

        ChildProcess child(program({"--sites", list, "update", "--all"}));
        ASSERT_TRUE(server.reached(c.marker)) << child.err();
        child.signal(c.signalNumber);
        EXPECT_EQ(child.wait(c.seconds), 130) << child.err();
        server.release();

        const std::string out = child.out();
        EXPECT_EQ(ending(out, c.logEnd.size()), c.logEnd) << out;
        EXPECT_EQ(child.err(), c.errors);
        EXPECT_EQ(readFile(server.home() / "old" / "version.txt"), "2.1.50") << "the site keeps its old version";
        EXPECT_FALSE(fs::exists(server.home() / "old" / c.notUploaded));
        if (!c.arrivedWhole.empty()) {
            EXPECT_EQ(fs::file_size(server.home() / "old" / c.arrivedWhole), c.wholeSize);
        }
        EXPECT_TRUE(fs::is_empty(m_tmp)) << "no temporary file is left behind";
    }
}

// A release that crawls or a server that never says a word holds the program no longer than the
// user lets it: Ctrl-C ends the run at once.
TEST_P(CommandLineTest, CtrlCEndsTheRunWhileAServerIsSilentOrSlow)
{
    makeOldSite(m_ftp.home(), "old");
    HttpServer::Options crawling;
    crawling.chunk = 20;
    crawling.delaySeconds = 1.0; // 20 bytes a second
    HttpServer slowRelease(crawling);
    ASSERT_EQ(runProgram({{"/usr/bin/python3", std::string(UPORMIVA_SOURCE_DIR) + "/demo/make_samples.py", "release",
                           (slowRelease.root() / "ormiva").string()},
                          {}, {}, m_dir / "make-slow"}),
              0);
    SilentListener silent;
    const std::string silentUrl = "http://127.0.0.1:" + std::to_string(silent.port()) + "/ormiva";
    struct Case
    {
        const char* label;
        std::string release;
        int sitePort;       // 0: the fixture's server
        std::string shown;  // in the log once the program waits
        std::string logEnd;
    };
    const std::vector<Case> cases = {
        {"a release folder that never answers", silentUrl, 0, "Obtaining latest available Ormiva version from",
         "/ormiva...\n" + kCanceled},
        {"a site's server that never answers", "", silent.port(), " Site: Silent\n" + kRuleLine,
         " Site: Silent\n" + kRuleLine + kCanceled},
        {"a package that comes at 20 bytes a second", slowRelease.url("/ormiva"), 0, "Downloading latest Ormiva code...\n",
         "Downloading latest Ormiva code...\n" + kCanceled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string list = writeList({{"Silent", "/old", "secret", c.sitePort}});
        ChildProcess child(program({"--sites", list, "update", "--all"}, c.release));
        ASSERT_TRUE(logShows(child, c.shown)) << child.out() << child.err();
        child.signal(SIGINT);
        EXPECT_EQ(child.wait(10), 130) << child.err();
        EXPECT_EQ(ending(child.out(), c.logEnd.size()), c.logEnd) << child.out();
        EXPECT_EQ(child.err(), "Operation canceled\n");
        EXPECT_TRUE(fs::is_empty(m_tmp));
    }
    EXPECT_EQ(readFile(m_ftp.home() / "old" / "version.txt"), "2.1.50");
}

// Every run's temporary files live in a folder that says whose it is. A run ended for good (a
// second Ctrl-C, SIGKILL) leaves it to the next run, which removes it, and only it: the folder of
// a run that is still going stays.
TEST_P(CommandLineTest, NothingIsLeftBehindOnceAnotherRunHasRun)
{
    makeCurrentSite(m_ftp.home(), "current");
    const auto folders = [this] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_tmp))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto folderOf = [](const ChildProcess& child) { return "-" + std::to_string(child.pid()) + "-"; };
    const auto holds = [&](const std::string& part) {
        const auto names = folders();
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; });
    };
    const auto updateOld = [&](const GatedServer& server) {
        return program({"--sites", writeList({{"Old", "/old", "secret", server.port()}}), "update", "--all"});
    };

    GatedServer forAlive({"--gate", "STOR:logo.png"});
    ChildProcess alive(updateOld(forAlive));
    ASSERT_TRUE(forAlive.reached("held")) << alive.err();

    GatedServer forKilled({"--gate", "STOR:logo.png"});
    ChildProcess killed(updateOld(forKilled));
    ASSERT_TRUE(forKilled.reached("held")) << killed.err();
    killed.signal(SIGKILL);
    killed.wait(10);
    EXPECT_TRUE(holds(folderOf(killed))) << "nothing runs on SIGKILL";

    // The second Ctrl-C comes while the first waits for a file to finish.
    GatedServer forTwice({"--slow-upload", "logo.png:10000"});
    ChildProcess twice(updateOld(forTwice));
    ASSERT_TRUE(forTwice.reached("receiving")) << twice.err();
    twice.signal(SIGINT);
    ASSERT_TRUE(logShows(twice, "Canceling after the current file...\n")) << twice.err();
    twice.signal(SIGINT);
    twice.wait(10);
    EXPECT_EQ(twice.endingSignal(), SIGINT);
    EXPECT_FALSE(holds(folderOf(twice))) << "the second Ctrl-C took the folder with it";

    ChildProcess next(program({"--sites", writeList({{"Current", "/current"}}), "update", "--all"}));
    EXPECT_EQ(next.wait(), 0) << next.err();
    EXPECT_FALSE(holds(folderOf(killed))) << "the next run removed the killed run's folder";
    EXPECT_EQ(folders().size(), 1u) << testing::PrintToString(folders());
    EXPECT_TRUE(holds(folderOf(alive))) << "a live run's folder stays";

    forAlive.release();
    EXPECT_EQ(alive.wait(), 0) << alive.err();
    EXPECT_TRUE(fs::is_empty(m_tmp)) << testing::PrintToString(folders());
}

// Another user cannot even look into the folder of a run; and a link planted inside it, as only
// the same user could, is never written through: creation is exclusive.
TEST_P(CommandLineTest, PlantedLinksAreNeverWrittenThrough)
{
    GatedServer server({"--gate", "STOR:index.php"});
    makeOldSite(server.home(), "second");
    const fs::path victim = m_dir / "victim";
    writeFile(victim, "precious");
    const std::string list = writeList({{"First", "/old", "secret", server.port()}, {"Second", "/second", "secret", server.port()}});

    ChildProcess child(program({"--sites", list, "update", "--all"}));
    ASSERT_TRUE(server.reached("held")) << child.err();

    const std::vector<fs::path> entries{fs::directory_iterator(m_tmp), fs::directory_iterator()};
    ASSERT_EQ(entries.size(), 1u) << "the run makes nothing beside its folder";
    const fs::path folder = entries.front();
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    const std::vector<fs::path> inside{fs::directory_iterator(folder), fs::directory_iterator()};
    EXPECT_EQ(inside.size(), 2u) << "the package and the file being uploaded";
    for (const fs::path& file : inside)
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << file;

    if (::geteuid() == 0) {
        // A second process as another user: no way in.
        const pid_t other = ::fork();
        if (other == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const bool planted = ::symlink(victim.c_str(), (folder / "planted").c_str()) == 0;
            const bool read = ::open(inside.front().c_str(), O_RDONLY) >= 0;
            ::_exit((planted ? 1 : 0) | (read ? 2 : 0));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(other, &status, 0), other);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a link was planted; 2: the package was read; 3: no other user";
    } else if (runningUnderCi()) {
        ADD_FAILURE() << "CI runs as root: another user must try to plant a link";
    }

    // The same user plants a link at every name the run has not used yet.
    for (int n = 1; n <= 32; ++n) {
        const fs::path at = folder / ("ormv_" + std::to_string(n) + ".tmp");
        if (!fs::exists(fs::symlink_status(at)))
            fs::create_symlink(victim, at);
    }
    server.release();
    EXPECT_EQ(child.wait(), 1) << child.err();

    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(readFile(server.home() / "old" / "version.txt"), kLatest) << "the first site's names were its own";
    EXPECT_EQ(readFile(server.home() / "second" / "version.txt"), "2.1.50");
    const std::string error = "Error: Ormiva update failed : Cannot create " + folder.string() + "/ormv_";
    EXPECT_EQ(child.err().rfind(error, 0), 0u) << child.err();
    EXPECT_NE(child.err().find(": File exists\n"), std::string::npos) << child.err();
    EXPECT_TRUE(fs::is_empty(m_tmp)) << "the folder goes, links and all";
}

// Traced with strace: everything the program creates under the temporary folder is its run
// folder (0700) and, inside it, files opened exclusively without following links (0600).
TEST_P(CommandLineTest, EveryFileUnderTheTemporaryFolderIsCreatedPrivately)
{
    if (!fs::exists("/usr/bin/strace")) {
        if (runningUnderCi())
            FAIL() << "strace is missing (scripts/debian-packages.txt)";
        GTEST_SKIP() << "strace is not installed";
    }
    makeOldSite(m_ftp.home(), "old");
    const std::string list = writeList({{"Old", "/old"}});
    const fs::path trace = m_dir / "trace.txt";
    auto options = program({"--sites", list, "update", "--all"});
    options.argv.insert(options.argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-s", "4096", "-o", trace.string(),
                                               "-e", "trace=open,openat,openat2,creat,mkdir,mkdirat,link,linkat,"
                                                     "symlink,symlinkat,rename,renameat,renameat2,mknod,mknodat"});
    // LeakSanitizer cannot work in a traced process.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
    ChildProcess child(options);
    ASSERT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(readFile(m_ftp.home() / "old" / "version.txt"), kLatest);

    const std::string tmp = m_tmp.string() + "/";
    const std::regex folderMade("mkdir\\(\"" + tmp + "(upormiva-[0-9a-f]+-[0-9]+-[0-9]+-[A-Za-z0-9]{6})\", 0700\\) = 0");
    const std::regex fileMade("openat\\(AT_FDCWD, \"" + tmp + "(upormiva-[^/\"]+)/ormv_[0-9]+\\.tmp\", "
                              "O_WRONLY\\|O_CREAT\\|O_EXCL\\|O_NOFOLLOW\\|O_CLOEXEC, 0600\\) = [0-9]+");
    std::ifstream in(trace);
    std::set<std::string> runFolders;
    int filesMade = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(tmp) == std::string::npos)
            continue;
        const bool creates = line.find("O_CREAT") != std::string::npos || line.find("mkdir") != std::string::npos
            || line.find("link") != std::string::npos || line.find("rename") != std::string::npos
            || line.find("mknod") != std::string::npos || line.find("creat(") != std::string::npos;
        if (!creates)
            continue;
        std::smatch match;
        if (std::regex_search(line, match, folderMade)) {
            runFolders.insert(match[1].str());
        } else if (std::regex_search(line, match, fileMade)) {
            EXPECT_EQ(runFolders.count(match[1].str()), 1u) << "created inside the run's folder: " << line;
            ++filesMade;
        } else {
            ADD_FAILURE() << "created under the temporary folder otherwise: " << line;
        }
    }
    EXPECT_EQ(runFolders.size(), 1u);
    EXPECT_GE(filesMade, 2) << "the package and the extracted files";
    EXPECT_TRUE(fs::is_empty(m_tmp));
}

// Whatever a server sends as a version.txt (here 200 MB without a line end, the release's and a
// site's), the program reads 64 KiB of it at most and stays well under 100 MB.
TEST_P(CommandLineTest, MemoryStaysBoundedWhateverAVersionFileHolds)
{
    const fs::path huge = m_dir / "huge.txt";
    {
        std::ofstream out(huge, std::ios::binary);
        const std::string piece(1 << 20, 'x');
        out << "2.1.50";
        for (int i = 0; i < 200; ++i)
            out << piece;
    }
    fs::create_directories(m_ftp.home() / "huge");
    fs::create_hard_link(huge, m_ftp.home() / "huge" / "version.txt");
    HttpServer hugeRelease;
    ASSERT_EQ(runProgram({{"/usr/bin/python3", std::string(UPORMIVA_SOURCE_DIR) + "/demo/make_samples.py", "release",
                           (hugeRelease.root() / "ormiva").string()},
                          {}, {}, m_dir / "make-huge"}),
              0);
    fs::remove(hugeRelease.root() / "ormiva" / "version.txt");
    fs::create_hard_link(huge, hugeRelease.root() / "ormiva" / "version.txt");
    const std::string cut = "2.1.50" + std::string(4090, 'x');
    struct Case
    {
        const char* label;
        std::string release;
        int status;
        std::string shown; // in the log or the errors
    };
    const std::vector<Case> cases = {
        {"the release's", hugeRelease.url("/ormiva"), 1,
         "Error: Invalid version data retrieved from " + hugeRelease.url("/ormiva") + " : \n"},
        {"a site's", "", 0, "Found Ormiva version " + cut + ". This version needs to be updated.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ChildProcess child(program({"--sites", writeList({{"Huge", "/huge"}}), "update", "--all"}, c.release));
        EXPECT_EQ(child.wait(), c.status) << child.err();
        EXPECT_NE((child.out() + child.err()).find(c.shown), std::string::npos) << child.err();
        EXPECT_LT(child.out().size() + child.err().size(), 64u * 1024) << "the log shows the line cut";
        EXPECT_LT(child.peakMemoryKib(), kMemoryBoundKib) << "peak resident memory";
    }
}

TEST_P(CommandLineTest, VerifyShowsWhatTheEditorsVerifyShows)
{
    writeFile(m_ftp.home() / "good" / "version.txt", "2.1.50\r\nsecond line\r\n");
    writeFile(m_ftp.home() / "empty" / "version.txt", "");
    fs::create_directories(m_ftp.home() / "bare");
    const std::string list = writeList({{"Good", "/good"}, {"Empty", "/empty"}, {"Bare", "/bare"},
                                        {"Nowhere", "/nowhere"}, {"Locked", "/good", "wrong"}});
    struct Case
    {
        std::string name;
        int status;
        std::string out;
        std::string errorStart;
    };
    const std::vector<Case> cases = {
        {"Good", 0, "Verification succeeded. Ormiva version is 2.1.50\n", ""},
        {"Empty", 1, "", ""}, // as in the editor: no message at all
        {"Bare", 1, "", "Error downloading version.txt : "},
        {"Nowhere", 1, "", "Unable to set FTP directory to /nowhere\n"},
        {"Locked", 1, "", "Error downloading version.txt : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child(program({"verify", c.name, "--sites", list}));
        EXPECT_EQ(child.wait(), c.status) << child.err();
        EXPECT_EQ(child.out(), c.out);
        EXPECT_EQ(child.err().substr(0, c.errorStart.size()), c.errorStart);
        EXPECT_EQ(c.errorStart.empty(), child.err().empty()) << child.err();
    }
}

TEST_P(CommandLineTest, PasswordsComeFromTheListsEntriesInTheSecretStore)
{
    writeFile(m_ftp.home() / "good" / "version.txt", "2.1.50");
    const std::string list = writeList({{"Good", "/good", ""}}); // no Password key: the store has it
    {
        int argc = 1;
        char name[] = "cli_program_test";
        char* argv[] = {name, nullptr};
        QCoreApplication application(argc, argv);
        KeychainSecretStore store;
        std::string error;
        ASSERT_TRUE(store.write(list, "Site1", m_ftp.password(), error)) << error;
    }

    ChildProcess stored(program({"--sites", list, "verify", "Good"}));
    EXPECT_EQ(stored.wait(), 0) << stored.err();
    EXPECT_EQ(stored.out(), "Verification succeeded. Ormiva version is 2.1.50\n");

    // A store that cannot be reached is said, not only seen as a refused login.
    auto options = program({"--sites", list, "verify", "Good"});
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (m_dir / "no-bus").string();
    ChildProcess unreachable(options);
    EXPECT_EQ(unreachable.wait(), 1);
    const std::string said = name() + ": the site passwords could not be read from the secret store: ";
    EXPECT_EQ(unreachable.err().substr(0, said.size()), said) << unreachable.err();
    EXPECT_NE(unreachable.err().find("\nError downloading version.txt : "), std::string::npos) << unreachable.err();
}

// The command-line program answers every command exactly as the windows' program does, but for
// the name each gives itself.
class ProgramsAgree : public CommandLineTest
{
};

TEST_P(ProgramsAgree, SameOutputAndStatusForEveryCommand)
{
    makeOldSite(m_ftp.home(), "old");
    makeCurrentSite(m_ftp.home(), "current");
    writeFile(m_ftp.home() / "good" / "version.txt", "2.1.50\r\n");
    const std::string list = writeList({{"Current", "/current"}, {"Good", "/good"}, {"Missing", "/missing"}});
    const std::vector<std::vector<std::string>> cases = {
        {"list"},
        {"update", "Current"},
        {"update", "--all"}, // ends at the refused path of Missing
        {"verify", "Good"},
        {"verify", "Missing"},
        {"verify", "Nobody"},
    };
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    for (auto args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        args.insert(args.begin(), {"--sites", list});
        auto windows = program(args);
        windows.argv.front() = kWindowsProgram.binary;
        ChildProcess windowsRun(windows);
        ChildProcess cliRun(program(args));
        EXPECT_EQ(cliRun.wait(), windowsRun.wait());
        EXPECT_EQ(cliRun.out(), windowsRun.out());
        const std::string windowsErr =
            replaced(replaced(windowsRun.err(), "upormiva: ", "upormiva-cli: "), "'upormiva --help'", "'upormiva-cli --help'");
        EXPECT_EQ(cliRun.err(), windowsErr);
    }

    // Without a command word the windows' program opens its window; this one has none to open.
    ChildProcess bare(program({"--sites", list}));
    EXPECT_EQ(bare.wait(), 2);
    EXPECT_EQ(bare.out(), "");
    EXPECT_EQ(bare.err(), "upormiva-cli: a command is needed\nTry 'upormiva-cli --help' for more information.\n");
}

INSTANTIATE_TEST_SUITE_P(CommandLineProgram, ProgramsAgree, testing::Values(kCommandLineProgram),
                         [](const auto&) { return std::string("upormiva_cli"); });

TEST(CommandLineProgram, LinksNeitherQtGuiNorWidgets)
{
    TempDir dir;
    ChildProcess::Options options;
    options.argv = {"/usr/bin/ldd", UPORMIVA_CLI_BINARY};
    options.outputDir = dir / "ldd";
    ChildProcess ldd(options);
    ASSERT_EQ(ldd.wait(), 0) << ldd.err();
    EXPECT_NE(ldd.out().find("libQt6Core"), std::string::npos) << ldd.out();
    EXPECT_EQ(ldd.out().find("libQt6Gui"), std::string::npos) << ldd.out();
    EXPECT_EQ(ldd.out().find("libQt6Widgets"), std::string::npos) << ldd.out();
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, CommandLineTest, testing::Values(kWindowsProgram, kCommandLineProgram),
                         [](const auto& info) { return std::string(info.param.name == std::string("upormiva") ? "upormiva" : "upormiva_cli"); });

TEST(Demo, HeadlessRunUpdatesOnlyTheOldSite)
{
    TempDir dir;
    const fs::path work = dir / "demo";
    ChildProcess::Options options;
    options.argv = {std::string(UPORMIVA_SOURCE_DIR) + "/scripts/demo", "--headless", "--program", UPORMIVA_BINARY,
                    "--dir", work.string()};
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "UPORMIVA_RELEASE_URL"};
    options.outputDir = dir / "output";
    ChildProcess demo(options);
    ASSERT_EQ(demo.wait(), 0) << demo.err();
    // The servers ran in the demo's process group; once it is over nobody of it is left.
    errno = 0;
    EXPECT_EQ(::kill(-demo.pid(), 0), -1);
    EXPECT_EQ(errno, ESRCH) << "a demo server outlived the demo";
    const std::string log = demo.out();
    EXPECT_EQ(count(log, "Found Ormiva version 2.1.50. This version needs to be updated.\n"), 1) << log;
    EXPECT_EQ(count(log, "Found Ormiva version 2.1.57. This version is up to date.\n"), 1) << log;
    EXPECT_EQ(count(log, "Success. Ormiva updated successfully.\n"), 1) << log;
    EXPECT_NE(demo.err().find("Operation completed successfully\n"), std::string::npos);

    const fs::path old = work / "ftp" / "old-album";
    EXPECT_EQ(readFile(old / "version.txt"), kLatest);
    EXPECT_NE(readFile(old / "t_index.php").find("the owner's own front page"), std::string::npos);
    EXPECT_TRUE(fs::exists(old / "showimg.php"));
    EXPECT_TRUE(fs::exists(old / "custom.css"));
    EXPECT_EQ(filesUnder(work / "ftp" / "current-album"),
              (std::vector<std::string>{"custom.css", "index.php", "t_index.php", "version.txt"}));
}

} // namespace
