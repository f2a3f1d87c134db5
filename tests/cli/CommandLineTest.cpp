#include <gtest/gtest.h>

#include <iostream>
#include <tuple>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "progress/ProgressReporter.h"
#include "sites/CSiteInfo.h"
#include "sites/KeychainSecretStore.h"
#include "tests/cli/ChildProcess.h"
#include "tests/cli/Terminal.h"
#include "tests/net/ClosedPort.h"
#include "tests/net/SilentListener.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"
#include "update/UpdateRun.h"

namespace fs = std::filesystem;

namespace {

const std::string kLatest = "2.1.57";
// The most resident memory a run may take, whatever the servers send.
constexpr long kMemoryBoundKib = 100 * 1024;
// What a hostile host's endless stream may cost at most.
constexpr long kHostileMemoryBoundKib = 60 * 1024;
// Under AddressSanitizer the program at rest is already most of a bound: its instrumented code
// and each source file's constants, kept apart with their relocations, are resident from the
// start (90 MB for the windows' program in a debug build) and grow with every file the tree
// gains. There the bounds are of what a run takes above the same program at rest.
constexpr long kRunAboveRestKib = 25 * 1024;
constexpr long kHostileRunAboveRestKib = 40 * 1024;

// A run whose peak memory a test measures. AddressSanitizer keeps freed blocks resident in its
// quarantine (up to 256 MB) to catch a later use of them, and gives each thread a stack of its
// own for frames that may be used after their return; the bounds are of the program's own
// memory, so such a run keeps a small quarantine and the threads' usual stacks.
ChildProcess::Options measured(ChildProcess::Options options)
{
#if defined(__SANITIZE_ADDRESS__)
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=8:detect_stack_use_after_return=0";
#endif
    return options;
}

// Whether a measured run's peak keeps within its bound: absolute, or under AddressSanitizer above
// the same program at rest (its --version, measured the same way).
void expectPeakWithin(const ChildProcess& run, [[maybe_unused]] const ChildProcess::Options& program,
                      [[maybe_unused]] long boundKib, [[maybe_unused]] long aboveRestKib)
{
#if defined(__SANITIZE_ADDRESS__)
    ChildProcess::Options resting = measured(program);
    resting.argv.resize(1);
    resting.argv.push_back("--version");
    ChildProcess rest(resting);
    ASSERT_EQ(rest.wait(), 0);
    EXPECT_LT(run.peakMemoryKib() - rest.peakMemoryKib(), aboveRestKib)
        << "peak resident memory above the program at rest (" << rest.peakMemoryKib() << " KiB)";
#else
    EXPECT_LT(run.peakMemoryKib(), boundKib) << "peak resident memory";
#endif
}
const std::string kOwnTemplate = "<html><!-- the owner's own front page --></html>\n";

struct Site
{
    std::string name;
    std::string path;
    std::string password = "secret";
    int port = 0; // 0: the fixture's FTP server
    std::string keys = {}; // more lines of its section
    std::string server = "127.0.0.1";
};

// For cases about one upload at a time, each written in place.
const std::string kOneInPlace = "Connections=1\r\nSafeReplace=0\r\n";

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
            text += "[Site" + std::to_string(++n) + "]\r\nName=" + site.name + "\r\nServer=" + site.server + "\r\nPort=" +
                    std::to_string(site.port ? site.port : m_ftp.port()) + "\r\nPassive=1\r\nUser=" + m_ftp.user() +
                    "\r\nPassword=" + site.password + "\r\nPath=" + site.path + "\r\n" + site.keys + "\r\n";
        }
        text += extra;
        const fs::path path = m_dir / "sites.ini";
        writeFile(path, text);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write); // it holds passwords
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
    EXPECT_EQ(child.out(), "Old album\t127.0.0.1\t" + port + "\t1\tuser\t/old\t1\n"
                           "Second\t127.0.0.1\t" + port + "\t1\tuser\tpublic_html\t2\n"
                           "bare.example\tbare.example\t21\t0\t\t/\t3\n");
    EXPECT_EQ(child.out().find(canary), std::string::npos);
    EXPECT_EQ(child.err().find(canary), std::string::npos);
    EXPECT_EQ(readFile(list), before) << "the command line never writes the list";
}

// A shared list must not steer the terminal it is listed on (retitle it, clear it); a pipe gets
// the same escaped fields as a terminal, so a tab inside a name never adds a column.
TEST_P(CommandLineTest, ListWritesTabsBackslashesAndControlBytesEscaped)
{
    const fs::path list = m_dir / "hostile.ini";
    writeFile(list, "[Site1]\r\nName=Album\x1b]0;owned\x07\x1b[2J\rx\x7f\r\nServer=h\x1b[1mx\r\nUser=u\x08\tv\r\n"
                    "Path=/p\x1b[H\\q\r\n");
    struct Case
    {
        bool onTerminal;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {true, "Album\\x1B]0;owned\\x07\\x1B[2J\\x0Dx\\x7F\th\\x1B[1mx\t21\t1\tu\\x08\\tv\t/p\\x1B[H\\\\q\t1\n"},
        {false, "Album\\x1B]0;owned\\x07\\x1B[2J\\x0Dx\\x7F\th\\x1B[1mx\t21\t1\tu\\x08\\tv\t/p\\x1B[H\\\\q\t1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onTerminal ? "terminal" : "pipe");
        Terminal terminal(80);
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        std::FILE* pipeIn = ::fdopen(pipeEnds[1], "w");
        auto options = program({"--sites", list.string(), "list"});
        options.out = c.onTerminal ? terminal.stream() : pipeIn;
        ChildProcess child(options);
        const int status = child.wait();
        std::fclose(pipeIn); // the child's end alone stays open until it ends
        std::string piped;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            piped.append(buffer, static_cast<std::size_t>(n));
        ::close(pipeEnds[0]);
        ASSERT_EQ(status, 0) << child.err();
        EXPECT_EQ(c.onTerminal ? terminal.screen() : piped, c.shown);
        EXPECT_EQ(child.err(), "");
    }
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
    EXPECT_EQ(child.out(), withLineFeeds(reporter.m_strLog) + "Operation completed successfully\n"
                           "Summary: 1 updated, 1 up to date, 0 failed, 0 not tried.\nUpdated: Old\n");
    EXPECT_EQ(child.err(), "") << "no operation line when stderr is no terminal";

    EXPECT_EQ(readFile(m_ftp.home() / "old" / "version.txt"), kLatest);
    EXPECT_EQ(readFile(m_ftp.home() / "old" / "t_index.php"), kOwnTemplate);
    EXPECT_TRUE(fs::exists(m_ftp.home() / "old" / "images" / "icons" / "next.png"));
    EXPECT_EQ(filesUnder(m_ftp.home() / "current"), (std::vector<std::string>{"custom.css", "version.txt"}));
    EXPECT_EQ(readFile(list), before);
    EXPECT_TRUE(fs::is_empty(m_tmp)) << "the package and extracted files are gone";
}

// Each error line is printed once, on standard output with the rest of the log; the summary
// follows it. Standard error stays empty: nothing here lies outside the run's log. --quiet, for
// cron, prints nothing at all when every site is up to date, else only the error lines and the
// summary; the exit status is as without it.
TEST_P(CommandLineTest, UpdateOutputAndExitStatusSayHowTheRunEnded)
{
    const char* const kRefusedPath = "Error: Unable to set FTP directory to /missing : 550 No such file or directory.";
    makeOldSite(m_ftp.home(), "old");
    makeOldSite(m_ftp.home(), "quiet-old");
    makeCurrentSite(m_ftp.home(), "current");
    struct Case
    {
        const char* label;
        std::vector<Site> sites;
        std::vector<std::string> args;
        std::string release; // empty: the fixture's
        int status;
        std::string errorLine; // the start of the error line, "" for none
        int errorLines;        // how often the log holds it
        std::string outEnd;    // what standard output ends with
        bool wholeOut = false; // outEnd is all of it
    };
    const std::vector<Case> cases = {
        {"named sites only, in list order", {{"Old", "/old"}, {"Current", "/current"}}, {"update", "Current"}, "", 0,
         "", 0,
         "This version is up to date.\nOperation completed successfully\n"
         "Summary: 0 updated, 1 up to date, 0 failed, 0 not tried.\n"},
        {"--always updates a current site too", {{"Current", "/current"}}, {"update", "--always", "Current"}, "", 0,
         "", 0,
         "Success. Ormiva updated successfully.\nOperation completed successfully\n"
         "Summary: 1 updated, 0 up to date, 0 failed, 0 not tried.\nUpdated: Current\n"},
        // The error line ends with the server's reply, the hint follows it, and the summary names
        // the failed site with its error line.
        {"a path the server refuses", {{"Current", "/current"}, {"Missing", "/missing"}}, {"update", "--all"}, "", 1,
         kRefusedPath, 2,
         std::string(kRefusedPath) + "\nCheck the site's Path in the site editor.\n"
         "Summary: 0 updated, 1 up to date, 1 failed, 0 not tried.\nFailed: Missing: " + kRefusedPath + "\n"},
        {"a wrong password", {{"Current", "/current", "wrong"}}, {"update", "--all"}, "", 1,
         "Error: An error occured accessing FTP : 530 ", 2,
         "\nCheck the user name and password in the site editor.\n"
         "Summary: 0 updated, 0 up to date, 1 failed, 0 not tried.\n"
         "Failed: Current: Error: An error occured accessing FTP : 530 Authentication failed.\n"},
        // The release source reports twice, as the window's log shows it twice.
        {"no release folder", {{"Current", "/current"}}, {"update", "--all"}, "/nowhere", 1,
         "Error: Unable to get current Ormiva version from http://127.0.0.1:", 2,
         "\nSummary: 0 updated, 0 up to date, 0 failed, 1 not tried.\nNot tried: Current\n"},
        {"quiet, every site up to date", {{"Current", "/current"}}, {"update", "--all", "--keep-going", "--quiet"}, "",
         0, "", 0, "", true},
        // Under --quiet no banner names the site: its error line does, once; the summary does
        // not name it again.
        {"quiet, a failure among them", {{"Current", "/current"}, {"Missing", "/missing"}},
         {"update", "--all", "--keep-going", "-q"}, "", 1, kRefusedPath, 1,
         std::string("Missing: ") + kRefusedPath + "\nCheck the site's Path in the site editor.\n"
         "Summary: 0 updated, 1 up to date, 1 failed, 0 not tried.\n",
         true},
        {"quiet, an update", {{"Old", "/quiet-old"}, {"Current", "/current"}}, {"update", "--all", "-q"}, "", 0, "", 0,
         "Summary: 1 updated, 1 up to date, 0 failed, 0 not tried.\nUpdated: Old\n", true},
        // The release source's line that the log holds twice is said once.
        {"quiet, no release folder", {{"Current", "/current"}}, {"update", "-q", "--all"}, "/nowhere", 1,
         "Error: Unable to get current Ormiva version from http://127.0.0.1:", 1,
         "\nSummary: 0 updated, 0 up to date, 0 failed, 1 not tried.\nNot tried: Current\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string list = writeList(c.sites);
        auto args = c.args;
        args.insert(args.begin(), {"--sites", list});
        ChildProcess child(program(args, c.release.empty() ? "" : m_release.url(c.release)));
        EXPECT_EQ(child.wait(), c.status) << child.err();
        EXPECT_EQ(child.err(), "");
        const std::string out = child.out();
        EXPECT_GE(out.size(), c.outEnd.size());
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), c.outEnd.size())), c.outEnd) << out;
        if (c.wholeOut) {
            EXPECT_EQ(out, c.outEnd);
        }
        EXPECT_EQ(count(out, "Error: "), c.errorLines) << out;
        if (c.errorLines > 0) {
            EXPECT_EQ(count(out, c.errorLine), c.errorLines) << out;
        }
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
        // The second line says how a list comes to be.
        const std::string making = name() + " --sites '" + missing + "'";
        EXPECT_EQ(child.err(), name() + ": cannot read the site list " + missing + ": No such file or directory\n" + name() +
                                   ": make one with '" + making + " add NAME --server HOST', with '" + making +
                                   " import sitemanager.xml' (FileZilla's sites), or in the window (upormiva)\n");
        EXPECT_FALSE(fs::exists(missing));
    }
}

// Which list the program works on: a portable copy's own beside it, otherwise the one in the
// user's configuration folder, and --sites over both; --help names the one in use.
TEST(SiteListLocation, BesideTheProgramInTheConfigFolderOrGiven)
{
    struct Case
    {
        const char* label;
        bool listBeside;                         // upormiva.ini beside the copy of the program
        std::optional<std::string> configFolder; // XDG_CONFIG_HOME in the test folder; nullopt: unset
        bool givenFile;                          // --sites given.ini
        std::string expected;                    // the list in use, in the test folder
    };
    const std::vector<Case> cases = {
        {"a portable copy keeps its list beside it", true, "config", false, "portable/upormiva.ini"},
        {"otherwise the configuration folder's", false, "config", false, "config/upormiva/upormiva.ini"},
        {"~/.config when XDG_CONFIG_HOME is unset", false, std::nullopt, false, "home/.config/upormiva/upormiva.ini"},
        {"--sites over both", true, "config", true, "given.ini"},
    };
    TempDir dir;
    const fs::path program = dir / "portable" / "upormiva";
    fs::create_directories(program.parent_path());
    fs::copy_file(UPORMIVA_BINARY, program);
    fs::permissions(program, fs::perms::owner_all);
    // Each list holds one site, named after the list's place.
    const auto writeListAt = [&](const std::string& place) {
        writeFile(dir / place, "[Site1]\r\nName=" + place + "\r\nServer=ftp.example\r\n\r\n");
    };
    for (const char* place : {"config/upormiva/upormiva.ini", "home/.config/upormiva/upormiva.ini", "given.ini"})
        writeListAt(place);

    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.listBeside)
            writeListAt("portable/upormiva.ini");
        else
            fs::remove(dir / "portable" / "upormiva.ini");
        const auto run = [&](const std::string& command) {
            ChildProcess::Options options;
            options.argv = {program.string()};
            if (c.givenFile)
                options.argv.insert(options.argv.end(), {"--sites", (dir / "given.ini").string()});
            options.argv.push_back(command);
            options.environment["HOME"] = (dir / "home").string();
            if (c.configFolder)
                options.environment["XDG_CONFIG_HOME"] = (dir / *c.configFolder).string();
            else
                options.unset = {"XDG_CONFIG_HOME"};
            options.outputDir = dir / ("run" + std::to_string(++runs));
            auto child = std::make_unique<ChildProcess>(options);
            EXPECT_EQ(child->wait(), 0) << child->err();
            return child;
        };
        EXPECT_EQ(run("list")->out(), c.expected + "\tftp.example\t21\t1\t\t/\t1\n");
        const std::string help = run("--help")->out();
        const std::string inUse = "\nSite list in use: " + (dir / c.expected).string() + "\n";
        EXPECT_TRUE(help.size() > inUse.size() && help.compare(help.size() - inUse.size(), inUse.size(), inUse) == 0)
            << help;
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
// The information box that comes before that log line: on standard output too, with the log.
const std::string kCanceledBox = "Operation canceled\n";

// The output before the summary lines that end every update.
std::string beforeSummary(const std::string& out)
{
    const std::size_t at = out.rfind("Summary: ");
    return at == std::string::npos ? out : out.substr(0, at);
}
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
    const std::string stoppedUpload = "Ormiva code downloaded successfully...\n"
                                      "Summary: 0 updated, 0 up to date, 0 failed, 1 not tried.\nNot tried: Old\n";
    const std::vector<Case> cases = {
        {"Ctrl-C while the server holds back a site's version.txt", SIGINT, {"--gate", "RETR:version.txt"}, "held",
         {"current", "old"}, 10, "Warning: the connection to 127.0.0.1 is not encrypted; the password was sent in "
                                  "clear.\nConnected successfully.\n" + kCanceledBox + kCanceled, "", "index.php"},
        // The look for a rollback an earlier run left, abandoned: no rollback was finished.
        {"Ctrl-C while the server holds back the look for a left rollback", SIGINT,
         {"--gate", "SIZE:.htupormiva-rollback"}, "held", {"old"}, 10,
         "Warning: the connection to 127.0.0.1 is not encrypted; the password was sent in clear.\n"
         "Connected successfully.\n" + kCanceledBox + kCanceled, "", "index.php"},
        // The warning comes before the user name goes out, not once the login has succeeded.
        {"SIGTERM while the server holds back the login", SIGTERM, {"--gate", "PASS:secret"}, "held", {"old"}, 10,
         " Site: old\n" + kRuleLine + "Warning: the connection to 127.0.0.1 is not encrypted; the password was sent in "
                                       "clear.\n" + kCanceledBox + kCanceled, "", "index.php"},
        // Before its first byte an upload is a wait like any other: abandoned, as the upload's
        // own Cancel check would, with nothing said. The server, stuck, cannot take the site's
        // lock away within the few seconds a canceled run waits for that: the log says so.
        {"SIGHUP while the server holds back an upload", SIGHUP, {"--gate", "STOR:logo.png"}, "held", {"old"}, 10,
         "Ormiva code downloaded successfully...\nCannot remove the site's lock /old/.htupormiva-lock: the wait for the "
         "server was given up. An update from this machine takes it over at once, one from another machine once it is "
         "60 minutes old; or remove the folder.\n",
         "", "images/logo.png"},
        {"Ctrl-C while an upload is sending", SIGINT, {"--slow-upload", "logo.png:10000"}, "receiving", {"old"}, 120,
         "Canceling after the current file...\n", "", "images/background.jpg", "images/logo.png", 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GatedServer server(c.serverOptions);
        std::vector<Site> sites;
        for (const std::string& folder : c.sites)
            sites.push_back({folder, "/" + folder, "secret", server.port(), kOneInPlace});
        const std::string list = writeList(sites);

        // One site after another: each case stops one site at a known step.
        ChildProcess child(program({"--sites", list, "update", "--all", "--sites-at-once", "1"}));
        ASSERT_TRUE(server.reached(c.marker)) << child.err();
        child.signal(c.signalNumber);
        EXPECT_EQ(child.wait(c.seconds), 130) << child.err();
        server.release();

        const std::string out = child.out();
        EXPECT_EQ(ending(beforeSummary(out), c.logEnd.size()), c.logEnd) << out;
        EXPECT_NE(out.find("\nNot tried: "), std::string::npos) << "the summary names the sites not tried: " << out;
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
         "/ormiva...\n" + kCanceledBox + kCanceled},
        {"a site's server that never answers", "", silent.port(), " Site: Silent\n" + kRuleLine,
         " Site: Silent\n" + kRuleLine + kCanceledBox + kCanceled},
        {"a package that comes at 20 bytes a second", slowRelease.url("/ormiva"), 0, "Downloading latest Ormiva code...\n",
         "Downloading latest Ormiva code...\n" + kCanceledBox + kCanceled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string list = writeList({{"Silent", "/old", "secret", c.sitePort}});
        ChildProcess child(program({"--sites", list, "update", "--all"}, c.release));
        ASSERT_TRUE(logShows(child, c.shown)) << child.out() << child.err();
        child.signal(SIGINT);
        EXPECT_EQ(child.wait(10), 130) << child.err();
        EXPECT_EQ(ending(beforeSummary(child.out()), c.logEnd.size()), c.logEnd) << child.out();
        EXPECT_EQ(child.err(), "");
        EXPECT_TRUE(fs::is_empty(m_tmp));
    }
    EXPECT_EQ(readFile(m_ftp.home() / "old" / "version.txt"), "2.1.50");
}

// A crash in the middle of an update, while the program holds the site's password, writes no
// core file, even where the user's limits let every other program write one.
TEST_P(CommandLineTest, ACrashWritesNoCoreFile)
{
    const auto coreFiles = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind("core", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    };
    // What this machine does with a crash of a program that allows a core.
    const fs::path control = m_dir / "control";
    fs::create_directories(control);
    ChildProcess::Options crashing;
    crashing.argv = {"/usr/bin/python3", "-c", "import os, signal; os.kill(os.getpid(), signal.SIGABRT)"};
    crashing.outputDir = m_dir / "control-output";
    crashing.workingDir = control;
    crashing.coreDumps = true;
    ChildProcess python(crashing);
    EXPECT_EQ(python.wait(60), 128 + SIGABRT);
    const bool machineDumps = python.dumpedCore();

    SilentListener silent;
    for (const int signalNumber : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(signalNumber);
        const fs::path folder = m_dir / ("crash" + std::to_string(signalNumber));
        fs::create_directories(folder);
        const std::string list = writeList({{"Silent", "/old", "secret", silent.port()}});
        ChildProcess::Options options = program({"--sites", list, "update", "--all"});
        options.workingDir = folder;
        options.coreDumps = true;
        ChildProcess child(options);
        ASSERT_TRUE(logShows(child, " Site: Silent\n")) << child.out() << child.err();
        child.signal(signalNumber);
        // Under AddressSanitizer a SIGSEGV ends in the sanitizer's abort.
        EXPECT_GT(child.wait(30), 128);
        EXPECT_FALSE(child.dumpedCore());
        EXPECT_EQ(coreFiles(folder), std::vector<std::string>{});
    }
    if (!machineDumps)
        GTEST_SKIP() << "this machine writes no core file for any program (core limit or pattern)";
}

namespace {

// Every file under a folder with its bytes, by its path relative to it.
// The release an update keeps on the site: its old files under kept names, and their map.
bool isOfTheKeptRelease(const std::string& path)
{
    const std::string leaf = fs::path(path).filename().string();
    return leaf.rfind(".htupormiva-old-", 0) == 0 || leaf == ".htupormiva-previous";
}

// What the site serves: every file but those of the kept release.
std::map<std::string, std::string> contentsUnder(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !isOfTheKeptRelease(entry.path().string()))
            files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    return files;
}

bool isOursTemporary(const std::string& path)
{
    const std::string leaf = fs::path(path).filename().string();
    return leaf.rfind(".htupormiva-", 0) == 0 && leaf != ".htupormiva-manifest";
}

} // namespace

// Under temporary names no visitor ever meets a half-written file: a run killed while files go up
// leaves every target with its old bytes, Ctrl-C removes what went up, and the next run removes
// what the killed one left and completes.
TEST_P(CommandLineTest, AKilledOrCanceledUploadLeavesOldOrWholeFiles)
{
    GatedServer server({"--slow-upload", ".htupormiva-:10000"});
    // Every file of the package is on the site already, in an older form.
    const std::map<std::string, std::string> old{{"version.txt", "2.1.50"},       {"t_index.php", kOwnTemplate},
                                                 {"index.php", "<?php // old"},     {"config.php", "<?php // old"},
                                                 {"images/logo.png", "old logo"},   {"images/background.jpg", "old"},
                                                 {"js/ormiva.js", "// old script"}, {"style/ormiva.css", "/* old */"}};
    for (const auto& [path, bytes] : old)
        writeFile(server.home() / "old" / path, bytes);
    writeFile(server.home() / "fresh" / "version.txt", "2.1.50");
    const std::string list = writeList({{"Old", "/old", "secret", server.port()}});

    // Bounded: until an image is going up under its temporary name, the first of its 26000 or
    // 30000 bytes there (the server takes 10000 at once, then 10000 a second).
    const auto uploading = [&] {
        for (int i = 0; i < 6000; ++i) {
            for (const auto& entry : fs::recursive_directory_iterator(server.home() / "old")) {
                const std::string name = entry.path().filename().string();
                if (isOursTemporary(name) && entry.is_regular_file() && entry.file_size() >= 5000
                    && entry.file_size() < 20000)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };

    // Ctrl-C while files go up under their own names: abandoned at once, and removed.
    ChildProcess canceled(program({"--sites", list, "update", "--all"}));
    ASSERT_TRUE(uploading()) << canceled.err() << canceled.out();
    canceled.signal(SIGINT);
    EXPECT_EQ(canceled.wait(10), 130) << canceled.err();
    EXPECT_EQ(canceled.out().find("Canceling after the current file"), std::string::npos) << canceled.out();
    EXPECT_EQ(contentsUnder(server.home() / "old"), old);

    // SIGKILL while they go up: only temporary names are new, and the journal names them; the
    // site's lock names the killed process.
    ChildProcess killed(program({"--sites", list, "update", "--all"}));
    ASSERT_TRUE(uploading()) << killed.err();
    killed.signal(SIGKILL);
    killed.wait(10);
    std::map<std::string, std::string> left = contentsUnder(server.home() / "old");
    ASSERT_EQ(left.count(".htupormiva-journal"), 1u) << "the journal names what is under way";
    ASSERT_EQ(left.count(".htupormiva-lock/owner"), 1u) << "the killed run's lock";
    EXPECT_NE(left.at(".htupormiva-lock/owner").find("\npid=" + std::to_string(killed.pid()) + "\n"), std::string::npos)
        << left.at(".htupormiva-lock/owner");
    left.erase(".htupormiva-lock/owner");
    std::size_t temporary = 0;
    for (const auto& [path, bytes] : left) {
        if (isOursTemporary(path))
            ++temporary;
        else
            EXPECT_EQ(bytes, old.at(path)) << path << " changed before every file had arrived";
    }
    EXPECT_GT(temporary, 2u) << "the journal and the files under way";

    // The next run removes what the killed one left, then installs the release as on a fresh site.
    const std::string both = writeList({{"Old", "/old", "secret", server.port()}, {"Fresh", "/fresh", "secret", server.port()}});
    ChildProcess next(program({"--sites", both, "update", "--all"}));
    EXPECT_EQ(next.wait(), 0) << next.err();
    EXPECT_NE(next.out().find("temporary files that an earlier update of this site left behind.\n"), std::string::npos)
        << next.out();
    // The killed process runs no more: its lock is taken over at once, and gone with the run.
    EXPECT_NE(next.out().find("The site's lock was held by process " + std::to_string(killed.pid())
                              + " on this machine, which no longer runs: taken over.\n"),
              std::string::npos)
        << next.out();
    EXPECT_FALSE(fs::exists(server.home() / "old" / ".htupormiva-lock"));
    std::map<std::string, std::string> updated = contentsUnder(server.home() / "old");
    std::map<std::string, std::string> fresh = contentsUnder(server.home() / "fresh");
    EXPECT_EQ(updated.at("t_index.php"), kOwnTemplate);
    updated.erase("t_index.php");
    fresh.erase("t_index.php");
    // Each manifest holds the times of its own site's files.
    EXPECT_EQ(updated.count(".htupormiva-manifest"), 1u);
    updated.erase(".htupormiva-manifest");
    fresh.erase(".htupormiva-manifest");
    EXPECT_EQ(updated, fresh);
    for (const auto& [path, bytes] : updated)
        EXPECT_FALSE(isOursTemporary(path)) << path;
}

// A cron run and a window run of one site: the second program is refused at once, naming the
// first and what to do, and touches nothing; status takes no lock and answers as ever. Once the
// first has stopped, its lock is gone.
TEST_P(CommandLineTest, ASecondProgramUpdatingTheSiteIsRefusedWithTheFirstNamed)
{
    GatedServer server({"--slow-upload", ".htupormiva-:10000"});
    const std::string list = writeList({{"Old", "/old", "secret", server.port()}});
    const auto uploading = [&] {
        for (int i = 0; i < 6000; ++i) {
            for (const auto& entry : fs::recursive_directory_iterator(server.home() / "old")) {
                if (isOursTemporary(entry.path().filename().string()) && entry.is_regular_file()
                    && entry.file_size() >= 5000)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };

    ChildProcess first(program({"--sites", list, "update", "--all"}));
    ASSERT_TRUE(uploading()) << first.err() << first.out();
    const std::map<std::string, std::string> during = contentsUnder(server.home() / "old");
    ASSERT_EQ(during.count(".htupormiva-lock/owner"), 1u);

    ChildProcess second(program({"--sites", list, "update", "--all"}));
    EXPECT_EQ(second.wait(60), 1) << second.err();
    const std::string out = second.out();
    EXPECT_NE(out.find("\nError: The site is locked by another run : process " + std::to_string(first.pid()) + " on "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nWait until that run has ended. If it no longer runs, remove the folder /old/.htupormiva-lock "
                       "from the site and try again.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Updating files..."), std::string::npos) << out;
    ChildProcess status(program({"--sites", list, "status", "--all"}));
    status.wait(60);
    EXPECT_NE(status.out().find("2.1.50"), std::string::npos) << status.out();
    EXPECT_EQ(status.out().find("locked"), std::string::npos) << status.out();
    EXPECT_EQ(contentsUnder(server.home() / "old").at(".htupormiva-lock/owner"), during.at(".htupormiva-lock/owner"));

    first.signal(SIGINT);
    EXPECT_EQ(first.wait(20), 130) << first.err();
    EXPECT_FALSE(fs::exists(server.home() / "old" / ".htupormiva-lock")) << first.out();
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
        return program({"--sites", writeList({{"Old", "/old", "secret", server.port(), kOneInPlace}}), "update", "--all"});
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
    const std::string list = writeList({{"First", "/old", "secret", server.port(), kOneInPlace},
                                        {"Second", "/second", "secret", server.port(), kOneInPlace}});

    // One site after another: the second site's names are those the links are planted at.
    ChildProcess child(program({"--sites", list, "update", "--all", "--sites-at-once", "1"}));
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
    // The error line is one of the log's, once.
    const std::string error = "\nError: Ormiva update failed : Cannot create " + folder.string() + "/ormv_";
    const std::string out = child.out();
    const std::size_t at = out.find(error);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(error, at + 1), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find('\n', at + 1) - std::string(": File exists").size(), std::string(": File exists").size()),
              ": File exists")
        << out;
    EXPECT_EQ(child.err(), "");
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
        const ChildProcess::Options run = measured(program({"--sites", writeList({{"Huge", "/huge"}}), "update", "--all"}, c.release));
        ChildProcess child(run);
        EXPECT_EQ(child.wait(), c.status) << child.err();
        EXPECT_NE((child.out() + child.err()).find(c.shown), std::string::npos) << child.err();
        EXPECT_LT(child.out().size() + child.err().size(), 64u * 1024) << "the log shows the line cut";
        expectPeakWithin(child, run, kMemoryBoundKib, kRunAboveRestKib);
    }
}

// Whatever a hostile host streams (a journal or a listing without end, one endless line), the
// program holds little of it, says which file or folder went past its bound, and fails the site.
TEST_P(CommandLineTest, MemoryStaysBoundedWhateverAHostileHostSends)
{
    struct Case
    {
        const char* label;
        std::vector<std::string> server;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"a journal without end", {"--endless-file", ".htupormiva-journal"},
         "The journal /old/.htupormiva-journal on 127.0.0.1 is longer than 16 MB"},
        {"a listing without end", {"--endless", "MLSD"}, " on 127.0.0.1 is longer than 4 MB"},
        {"a listing of one endless line", {"--endless", "MLSD", "--one-line"}, " on 127.0.0.1 is longer than 4 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir home;
        makeOldSite(home.path(), "old");
        writeFile(home.path() / "old" / ".htupormiva-journal", "upormiva temporary files\n");
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         std::string(UPORMIVA_SOURCE_DIR) + "/tests/update/hostile_ftp_server.py",
                                         "--root", home.str()};
        argv.insert(argv.end(), c.server.begin(), c.server.end());
        ServerProcess hostile(argv);
        const ChildProcess::Options run =
            measured(program({"--sites", writeList({{"Old", "/old", "secret", hostile.port()}}), "update", "--all"}));
        ChildProcess child(run);
        EXPECT_EQ(child.wait(), 1) << child.err();
        EXPECT_NE(child.out().find(c.shown), std::string::npos) << child.out();
        expectPeakWithin(child, run, kHostileMemoryBoundKib, kHostileRunAboveRestKib);
        EXPECT_EQ(readFile(home.path() / "old" / "version.txt"), "2.1.50");
        EXPECT_TRUE(fs::is_empty(m_tmp));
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
        ASSERT_TRUE(store.write(list, "Site1", "Good", m_ftp.password(), error)) << error;
    }

    ChildProcess stored(program({"--sites", list, "verify", "Good"}));
    EXPECT_EQ(stored.wait(), 0) << stored.err();
    EXPECT_EQ(stored.out(), "Verification succeeded. Ormiva version is 2.1.50\n");

}

// A password the secret store could not give is never tried as an empty one: the site fails
// with one line that names it and the store's error, as the run's other failures do, and no
// login for it reaches the server.
TEST_P(CommandLineTest, RefusesToLogInWithAPasswordTheStoreCouldNotGive)
{
    FtpServer::Options logged;
    logged.protocolLog = true;
    FtpServer server(logged);
    makeCurrentSite(server.home(), "current");
    makeOldSite(server.home(), "old");
    // Current has its password in the list; Locked's is in a store that cannot be reached.
    const std::string list = writeList({{"Current", "/current", server.password(), server.port()},
                                        {"Locked", "/old", "", server.port()}});
    const std::string refusal = "The password of the site 'Locked' could not be read from the secret store: ";
    struct Case
    {
        std::vector<std::string> args;
        std::string line; // the one line that says it: this, the store's error, one line end
        bool inLog;       // on standard output as a line of the run's log, else on standard error
        int logins;       // USER commands the server saw
    };
    const std::vector<Case> cases = {
        {{"verify", "Locked"}, refusal, false, 0},
        {{"update", "--all"}, "Error: " + refusal, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--sites", list});
        auto options = program(args);
        options.environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (m_dir / "no-bus").string();
        const std::string logBefore = readFile(server.logPath());
        ChildProcess child(options);
        EXPECT_EQ(child.wait(), 1);

        const std::string out = child.out();
        const std::string err = child.err();
        const std::string& said = c.inLog ? out : err;
        const std::size_t at = said.find(c.line);
        ASSERT_NE(at, std::string::npos) << out << err;
        const std::size_t end = said.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_GT(end, at + c.line.size()) << "the store's own error follows";
        // Once where it happened, and again after the site's name in the summary.
        EXPECT_EQ(count(out + err, refusal), c.inLog ? 2 : 1) << "said once: " << out << err;
        if (c.inLog) {
            EXPECT_EQ(said.substr(end + 1).rfind("Add a netrc entry for 127.0.0.1 and user, or store the password from the "
                                                 "window.\n", 0), 0u)
                << "what to do next follows: " << said;
            EXPECT_EQ(err, "");
            EXPECT_NE(out.find("This version is up to date.\n"), std::string::npos) << "Current went first: " << out;
            const std::string banner = " Site: Locked\n=============================================\n";
            EXPECT_EQ(out.substr(at - banner.size(), banner.size()), banner) << out;
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(count(err, "\n"), 1) << err;
        }
        const std::string log = readFile(server.logPath()).substr(logBefore.size());
        EXPECT_EQ(count(log, "<- USER"), c.logins) << log;
    }
    EXPECT_EQ(readFile(server.home() / "old" / "version.txt"), "2.1.50");
}

// A port where nothing listens any more.
int stoppedFtpPort()
{
    FtpServer gone;
    const int port = gone.port();
    gone.stop();
    return port;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    if (from < text.size())
        lines.push_back(text.substr(from));
    return lines;
}

// status reads each site as a mode-0 update would and changes nothing: no file is uploaded and
// the package is never asked for. Its exit status says whether an update is due.
TEST_P(CommandLineTest, StatusTellsEachSitesVersionAndChangesNothing)
{
    makeCurrentSite(m_ftp.home(), "current");
    makeOldSite(m_ftp.home(), "old");
    const std::string list =
        writeList({{"Current", "/current"}, {"Old", "/old"}, {"Gone", "/old", "secret", stoppedFtpPort()}});
    const std::vector<std::string> before = filesUnder(m_ftp.home());
    const std::string current = "Current\t2.1.57\t2.1.57\tup to date";
    const std::string old = "Old\t2.1.50\t2.1.57\tneeds update";
    const std::string gone = "Gone\tError: An error occured accessing FTP : "; // then the failure's text
    struct Case
    {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lineStarts; // each line of standard output starts with one, in order
    };
    const std::vector<Case> cases = {
        {"an up-to-date site", {"Current"}, 0, {current}},
        {"an old one too", {"Current", "Old"}, 3, {current, old}},
        {"an unreachable one too", {"--all"}, 1, {current, old, gone}},
        {"quiet: only what needs a look", {"--all", "--quiet"}, 1, {old, gone}},
        {"quiet, all up to date: nothing", {"-q", "Current"}, 0, {}},
    };
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto args = c.args;
        args.insert(args.begin(), {"--sites", list, "status"});
        ChildProcess child(program(args));
        EXPECT_EQ(child.wait(), c.status) << child.err();
        ++runs;
        EXPECT_EQ(child.err(), "");
        const std::vector<std::string> lines = linesOf(child.out());
        ASSERT_EQ(lines.size(), c.lineStarts.size()) << child.out();
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.lineStarts[i], 0), 0u) << lines[i];
        if (!lines.empty() && lines.back().rfind(gone, 0) == 0) {
            const std::string end = "\t2.1.57\tfailed";
            EXPECT_EQ(lines.back().substr(lines.back().size() - std::min(lines.back().size(), end.size())), end);
            EXPECT_GT(lines.back().size(), gone.size() + end.size()) << "the failure's own text is missing";
        }
    }
    EXPECT_EQ(filesUnder(m_ftp.home()), before);
    EXPECT_EQ(readFile(m_ftp.home() / "old" / "version.txt"), "2.1.50");
    EXPECT_EQ(m_release.requestCount("/ormiva/ormiva.cab"), 0) << "the package was fetched";
    EXPECT_EQ(m_release.requestCount("/ormiva/version.txt"), runs);
    EXPECT_TRUE(fs::is_empty(m_tmp));
}

// Where UPORMIVA_TIMING_FILE names a file, update and status write there how long they ran and
// the share of it the window's thread spent in network waits, for the benchmark; the run is as
// without it, and a file that cannot be written is said on standard error, the status kept.
TEST_P(CommandLineTest, TimingFileHoldsTheRunsTimeAndItsShareOfNetworkWaits)
{
    makeOldSite(m_ftp.home(), "old");
    makeCurrentSite(m_ftp.home(), "current");
    const std::string list = writeList({{"Old", "/old"}, {"Current", "/current"}});
    struct Case
    {
        const char* label;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {"status of a site to update", {"status", "Old"}, 3},
        {"update", {"update", "--all"}, 0},
        {"status once it is", {"status", "--all"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path timing = m_dir / (std::string(c.label) + "-timing.json");
        auto args = c.args;
        args.insert(args.begin(), {"--sites", list});
        ChildProcess::Options options = program(args);
        options.environment["UPORMIVA_TIMING_FILE"] = timing.string();
        ChildProcess child(options);
        EXPECT_EQ(child.wait(), c.status) << child.err();
        EXPECT_EQ(child.err(), "");
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(readFile(timing)), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << readFile(timing);
        const QJsonObject object = document.object();
        EXPECT_EQ(object.keys(), (QStringList{"blocked_share", "run_seconds"}));
        EXPECT_GT(object["run_seconds"].toDouble(), 0.0);
        EXPECT_GE(object["blocked_share"].toDouble(-1), 0.0);
        EXPECT_LT(object["blocked_share"].toDouble(2), 1.0);
    }
    ChildProcess::Options options = program({"--sites", list, "status", "Old"});
    options.environment["UPORMIVA_TIMING_FILE"] = (m_dir / "no-such-folder" / "timing.json").string();
    ChildProcess child(options);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_NE(child.err().find("cannot write the timing file "), std::string::npos) << child.err();
    EXPECT_NE(child.err().find("No such file or directory"), std::string::npos) << child.err();
}

// --json gives scripts one document on standard output: an array of objects with the same keys
// in each, never a password, read here by Qt's JSON parser.
TEST_P(CommandLineTest, JsonIsOneDocumentWithStableKeys)
{
    const std::string canary = "CANARY-pw-7f3a";
    FtpServer ftp({"user", canary, 300, false}); // whose password shows if anything prints one
    makeCurrentSite(ftp.home(), "current");
    makeOldSite(ftp.home(), "old");
    const std::string list =
        writeList({{"Current", "/current", canary, ftp.port()}, {"Old \"quoted\"\tname", "/old", canary, ftp.port()},
                   {"Gone", "/old", canary, stoppedFtpPort()}});
    const auto parsed = [](const ChildProcess& child) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(child.out()), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << child.out();
        EXPECT_TRUE(document.isArray());
        return document.array();
    };
    const auto keysOf = [](const QJsonValue& value) {
        std::vector<std::string> keys;
        for (const QString& key : value.toObject().keys())
            keys.push_back(key.toStdString());
        return keys;
    };

    ChildProcess listed(program({"--sites", list, "list", "--json"}));
    EXPECT_EQ(listed.wait(), 0) << listed.err();
    const QJsonArray sites = parsed(listed);
    ASSERT_EQ(sites.size(), 3);
    for (const QJsonValue& site : sites)
        EXPECT_EQ(keysOf(site), (std::vector<std::string>{"encryption", "index", "name", "passive", "path", "port",
                                                          "protocol", "server", "user"}));
    EXPECT_EQ(sites[1]["name"].toString().toStdString(), "Old \"quoted\"\tname");
    EXPECT_EQ(sites[1]["index"].toInt(), 2) << "#2 names it, whatever bytes its name holds";
    EXPECT_EQ(sites[0]["port"].toInt(), ftp.port());
    EXPECT_EQ(sites[0]["passive"], QJsonValue(true));
    EXPECT_EQ(sites[2]["path"].toString().toStdString(), "/old");
    EXPECT_EQ(sites[0]["protocol"].toString().toStdString(), "ftp");
    EXPECT_EQ(sites[0]["encryption"].toString().toStdString(), "none") << "a list without the key: plain FTP";

    ChildProcess checked(program({"--sites", list, "status", "--all", "--json"}));
    EXPECT_EQ(checked.wait(), 1) << checked.err();
    EXPECT_EQ(checked.err(), "");
    const QJsonArray status = parsed(checked);
    ASSERT_EQ(status.size(), 3);
    for (const QJsonValue& site : status)
        EXPECT_EQ(keysOf(site), (std::vector<std::string>{"error", "error_kind", "index", "installed", "latest", "name",
                                                          "previous", "state"}));
    for (const QJsonValue& site : status)
        EXPECT_TRUE(site["previous"].isNull()) << "no site here keeps a previous release";
    EXPECT_EQ(status[0]["installed"].toString().toStdString(), kLatest);
    EXPECT_EQ(status[0]["state"].toString().toStdString(), "up to date");
    EXPECT_TRUE(status[0]["error"].isNull());
    EXPECT_TRUE(status[0]["error_kind"].isNull());
    EXPECT_TRUE(status[1]["error_kind"].isNull());
    EXPECT_EQ(status[2]["error_kind"].toString().toStdString(), "connect") << "nothing listens at its port";
    EXPECT_EQ(status[1]["installed"].toString().toStdString(), "2.1.50");
    EXPECT_EQ(status[1]["latest"].toString().toStdString(), kLatest);
    EXPECT_EQ(status[1]["state"].toString().toStdString(), "needs update");
    EXPECT_TRUE(status[2]["installed"].isNull());
    EXPECT_EQ(status[2]["state"].toString().toStdString(), "failed");
    EXPECT_EQ(status[2]["error"].toString().toStdString().rfind("Error: An error occured accessing FTP : ", 0), 0u);

    // Without a latest release no site is reached; each says why.
    ChildProcess unavailable(program({"--sites", list, "status", "--all", "--json"}, m_release.url("/nowhere")));
    EXPECT_EQ(unavailable.wait(), 1) << unavailable.err();
    EXPECT_EQ(unavailable.err(), "");
    for (const QJsonValue& site : parsed(unavailable)) {
        EXPECT_EQ(site["state"].toString().toStdString(), "not tried");
        EXPECT_TRUE(site["latest"].isNull());
        EXPECT_EQ(site["error_kind"].toString().toStdString(), "release");
        EXPECT_EQ(site["error"].toString().toStdString().rfind("Error: Unable to get current Ormiva version from ", 0),
                  0u);
    }
    for (const ChildProcess* child : {&listed, &checked, &unavailable}) {
        EXPECT_EQ(child->out().find(canary), std::string::npos);
        EXPECT_EQ(child->err().find(canary), std::string::npos);
    }
}

// --keep-going: the failed site is reported and the run goes on; without it the first failure
// ends the run. Either way the summary says what became of every site.
TEST_P(CommandLineTest, KeepGoingPassesAFailedSiteAndTheSummarySaysAll)
{
    struct Case
    {
        const char* label;
        std::vector<std::string> args;
        std::string outEnd;
        bool secondUpdated;
    };
    const std::vector<Case> cases = {
        {"--keep-going", {"update", "--all", "--keep-going"},
         "Error: Unable to set FTP directory to /missing : 550 No such file or directory.\n"
         "Check the site's Path in the site editor.\n=============================================\n"
         " Site: Second\n",
         true},
        // One after another; side by side the sites already going finish (tests/update/SitesAtOnceTest).
        {"the first failure ends the run", {"update", "--all", "--sites-at-once", "1"}, "", false},
    };
    // ERROR: the log's error line, which the summary repeats after the failed site's name.
    const std::vector<std::string> summaries = {
        "Summary: 2 updated, 0 up to date, 1 failed, 0 not tried.\nUpdated: First, Second\nFailed: Broken: ERROR\n",
        "Summary: 1 updated, 0 up to date, 1 failed, 1 not tried.\nUpdated: First\nFailed: Broken: ERROR\n"
        "Not tried: Second\n",
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        const std::string first = "first" + std::to_string(i), second = "second" + std::to_string(i);
        makeOldSite(m_ftp.home(), first);
        makeOldSite(m_ftp.home(), second);
        const std::string list = writeList({{"First", "/" + first}, {"Broken", "/missing"}, {"Second", "/" + second}});
        const int downloads = m_release.requestCount("/ormiva/ormiva.cab");
        auto args = c.args;
        args.insert(args.begin(), {"--sites", list});
        ChildProcess child(program(args));
        EXPECT_EQ(child.wait(), 1) << child.err();
        EXPECT_EQ(child.err(), "");
        const std::string out = child.out();
        EXPECT_EQ(count(out, "\nError: "), 1) << out;
        EXPECT_EQ(count(out, "Operation completed successfully"), 0) << out;
        const std::size_t errorAt = out.find("\nError: ") + 1;
        const std::string errorLine = out.substr(errorAt, out.find('\n', errorAt) - errorAt);
        EXPECT_EQ(errorLine.rfind("Error: Unable to set FTP directory to /missing : 5", 0), 0u)
            << "the server's reply follows the separator: " << errorLine;
        EXPECT_EQ(out.substr(out.find('\n', errorAt) + 1, 42), "Check the site's Path in the site editor.\n") << out;
        std::string summary = summaries[i];
        summary.replace(summary.find("ERROR"), 5, errorLine);
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), summary.size())), summary) << out;
        EXPECT_EQ(count(out, " Site: Second\n"), c.secondUpdated ? 1 : 0);
        if (!c.outEnd.empty()) {
            EXPECT_NE(out.find(c.outEnd), std::string::npos) << out;
        }
        EXPECT_EQ(readFile(m_ftp.home() / first / "version.txt"), kLatest);
        EXPECT_EQ(readFile(m_ftp.home() / second / "version.txt"), c.secondUpdated ? kLatest : "2.1.50");
        EXPECT_EQ(m_release.requestCount("/ormiva/ormiva.cab"), downloads + 1) << "one download for the run";
        EXPECT_TRUE(fs::is_empty(m_tmp));
    }
}

// --verbose: the operation lines go to standard error as lines of their own, each upload with its
// file's place in the package; standard output is as without it.
TEST_P(CommandLineTest, VerboseWritesTheOperationsAsLines)
{
    makeOldSite(m_ftp.home(), "old");
    const std::string list = writeList({{"Old", "/old"}});
    ChildProcess child(program({"--sites", list, "update", "-v", "Old"}));
    ASSERT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(child.out().rfind("Obtaining latest available Ormiva version from ", 0), 0u);
    const std::vector<std::string> lines = linesOf(child.err());
    ASSERT_GE(lines.size(), 4u) << child.err();
    EXPECT_EQ(lines[0].rfind("Obtaining latest available Ormiva version from 127.0.0.1:", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Latest Ormiva version is " + kLatest);
    EXPECT_EQ(lines[2], "Connecting to 127.0.0.1");
    EXPECT_EQ(lines[3], "Connected successfully.");
    EXPECT_EQ(lines.back(), "Operation completed successfully");
    // A connection takes the next file of its last transfer's mode where one waits: the files of
    // each mode start in the package's order, each with its own number once.
    std::size_t uploads = 0, total = 0;
    std::map<bool, std::size_t> lastNumber;
    std::set<std::size_t> numbers;
    for (const std::string& line : lines) {
        if (line.rfind("Uploading", 0) == 0)
            ADD_FAILURE() << "an upload without its number: " << line;
        std::size_t number = 0, count = 0;
        char rest[2] = {};
        if (std::sscanf(line.c_str(), "[%zu/%zu] Uploading%1c", &number, &count, rest) != 3)
            continue;
        ++uploads;
        const std::string name = line.substr(0, line.find(" => "));
        const bool text = std::regex_search(name, std::regex(R"(\.(php|js|css|htaccess|htpasswd)$)", std::regex::icase));
        EXPECT_GT(number, lastNumber[text]) << line;
        EXPECT_TRUE(numbers.insert(number).second) << line;
        EXPECT_LE(number, count) << line;
        EXPECT_TRUE(total == 0 || total == count) << line;
        lastNumber[text] = number;
        total = count;
    }
    // Every file of the site came with the package but these: the version file, the style sheet
    // made for it, the owner's own template, which is kept, and the manifest of the files.
    std::size_t uploaded = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_ftp.home() / "old")) {
        const std::string leaf = entry.path().filename().string();
        uploaded += entry.is_regular_file() && leaf != "version.txt" && leaf != "custom.css" && leaf != "t_index.php"
            && leaf != ".htupormiva-manifest" && !isOfTheKeptRelease(leaf);
    }
    EXPECT_EQ(uploads, uploaded) << child.err();
    EXPECT_GT(total, uploads) << "the package's own version.txt and template are counted too";
    EXPECT_EQ(child.err().find('\r'), std::string::npos);
}

// Sites side by side on hosts of their own: update (4 at once unless told) keeps each site's block
// whole and in the list's order, status (16) prints its lines in that order, and every operation
// line of --verbose names its site.
TEST_P(CommandLineTest, SitesSideBySideKeepTheirBlocksAndNameTheirOperations)
{
    FtpServer second(FtpServer::Options{"user", "secret", 300, false, false, "127.0.0.2"});
    FtpServer third(FtpServer::Options{"user", "secret", 300, false, false, "127.0.0.3"});
    const std::vector<std::string> names{"Alpha", "Beta", "Gamma", "Delta", "Epsilon"};
    std::vector<Site> sites;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const FtpServer& ftp = i % 3 == 0 ? m_ftp : (i % 3 == 1 ? second : third);
        makeOldSite(ftp.home(), "s" + std::to_string(i));
        sites.push_back(Site{names[i], "/s" + std::to_string(i), "secret", ftp.port(), "Connections=2\r\n",
                             i % 3 == 0 ? "127.0.0.1" : (i % 3 == 1 ? "127.0.0.2" : "127.0.0.3")});
    }
    const std::string list = writeList(sites);
    const auto named = [&](const std::string& line) {
        const std::string text = line[0] == '[' ? line.substr(line.find("] ") + 2) : line;
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return text.rfind(n + ": ", 0) == 0; });
    };

    ChildProcess status(program({"--sites", list, "status", "--all", "-v"}));
    EXPECT_EQ(status.wait(), 3) << status.err();
    const std::vector<std::string> lines = linesOf(status.out());
    ASSERT_EQ(lines.size(), names.size()) << status.out();
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(lines[i], names[i] + "\t2.1.50\t" + kLatest + "\tneeds update");
    for (const std::string& line : linesOf(status.err())) {
        if (line.find("Connecting to 127.0.0.") != std::string::npos) {
            EXPECT_TRUE(named(line)) << line;
        }
    }

    ChildProcess update(program({"--sites", list, "update", "--all", "-v"}));
    ASSERT_EQ(update.wait(), 0) << update.err();
    const std::string out = update.out();
    std::size_t from = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // From its banner to its success line nothing of another site comes between.
        const std::size_t banner = out.find(" Site: " + names[i] + "\n", from);
        ASSERT_NE(banner, std::string::npos) << out;
        const std::size_t success = out.find("Success. Ormiva updated successfully.\n", banner);
        ASSERT_NE(success, std::string::npos) << out;
        EXPECT_EQ(out.find(" Site: ", banner + 1), i + 1 < names.size() ? out.find(" Site: ", success) : std::string::npos);
        from = success;
        const FtpServer& ftp = i % 3 == 0 ? m_ftp : (i % 3 == 1 ? second : third);
        EXPECT_EQ(readFile(ftp.home() / ("s" + std::to_string(i)) / "version.txt"), kLatest);
    }
    EXPECT_EQ(count(out, "Downloading latest Ormiva code...\n"), 1);
    int uploads = 0;
    for (const std::string& line : linesOf(update.err())) {
        if (line.find("Uploading ") != std::string::npos) {
            ++uploads;
            EXPECT_TRUE(named(line)) << line;
        }
    }
    EXPECT_GT(uploads, 0) << update.err();
    EXPECT_NE(out.find("Summary: 5 updated, 0 up to date, 0 failed, 0 not tried.\n"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(m_tmp));
}

// Headless, with no secret store to reach (as under cron): a site without a password takes it
// from the netrc file for its server and user, unless others may read or change that file.
TEST_P(CommandLineTest, NetrcGivesPasswordsWhenTheStoreCannot)
{
    makeCurrentSite(m_ftp.home(), "current");
    makeOldSite(m_ftp.home(), "old");
    const std::string list = writeList({{"Current", "/current", ""}, {"Old", "/old", ""}});
    const std::string entry = "machine 127.0.0.1 login " + m_ftp.user() + " password " + m_ftp.password() + "\n";
    const std::string storeRefusal = "The password of the site 'Current' could not be read from the secret store: ";
    struct Case
    {
        const char* label;
        std::string netrc;
        int mode;
        bool named; // by $NETRC, else ~/.netrc
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string errStart;
    };
    TempDir home;
    const std::string netrcPath = (home / ".netrc").string();
    const std::string refusal = name() + ": not using the netrc file " + netrcPath +
                                ": other users can read or change it (make it private: chmod 600 " + netrcPath + ")\n";
    const std::vector<Case> cases = {
        {"cron, all up to date: nothing at all", entry, 0600, false,
         {"update", "--keep-going", "--quiet", "Current"}, 0, "", ""},
        {"verify", entry, 0600, false, {"verify", "Current"}, 0, "Verification succeeded. Ormiva version is 2.1.57\n",
         ""},
        {"named by $NETRC", entry, 0600, true, {"status", "--all"}, 3,
         "Current\t2.1.57\t2.1.57\tup to date\nOld\t2.1.50\t2.1.57\tneeds update\n", ""},
        {"readable by others", entry, 0644, false, {"update", "-q", "Current"}, 1, "", refusal},
        {"only another login's entry", "machine 127.0.0.1 login someone-else password " + m_ftp.password() + "\n", 0600,
         false, {"verify", "Current"}, 1, "", storeRefusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = c.named ? (m_dir / "netrc-elsewhere").string() : netrcPath;
        fs::remove(netrcPath);
        writeFile(path, c.netrc);
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.mode)), 0);
        auto args = c.args;
        args.insert(args.begin(), {"--sites", list});
        auto options = program(args);
        options.environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (m_dir / "no-bus").string();
        options.environment["HOME"] = home.str();
        if (c.named)
            options.environment["NETRC"] = path;
        else
            options.unset.push_back("NETRC");
        ChildProcess child(options);
        EXPECT_EQ(child.wait(), c.status) << child.err();
        EXPECT_EQ(child.err().rfind(c.errStart, 0), 0u) << child.err();
        EXPECT_EQ(child.err().empty(), c.errStart.empty()) << child.err();
        if (c.status == 0 || !c.out.empty()) {
            EXPECT_EQ(child.out(), c.out);
        } else {
            // Not handed to libcurl, which would log in with the other login's password; with no
            // password at all the site is refused before its login.
            const std::string said = child.out() + child.err();
            // Once where it happened; the summary names the failed site with it again.
            EXPECT_EQ(count(said, storeRefusal), 1 + count(said, "Failed: Current: Error: " + storeRefusal)) << said;
        }
    }
    EXPECT_EQ(readFile(m_ftp.home() / "old" / "version.txt"), "2.1.50");
}

// Cron mail under --quiet: each failed site one line, what all of them share once, then the
// summary, and no "Failed:" line saying each error again. The hint says where the password came
// from: a netrc file that was not used is named instead of asking for an entry it holds, and a
// login refused with a netrc file's password names that file.
TEST_P(CommandLineTest, QuietMailSaysASharedCauseOnce)
{
    makeOldSite(m_ftp.home(), "old");
    const ClosedPort closed;
    TempDir home;
    const std::string netrcPath = (home / ".netrc").string();
    const std::string entry = "machine 127.0.0.1 login " + m_ftp.user() + " password ";
    struct Case
    {
        const char* label;
        std::vector<Site> sites;
        std::string netrc; // empty: none
        int mode;
        std::vector<std::string> lines; // each line of standard output starts with its own
    };
    const std::string summary = "Summary: 0 updated, 0 up to date, 3 failed, 0 not tried.";
    const std::vector<Case> cases = {
        {"nothing at the port of three sites",
         {{"A", "/old", "secret", closed.port()}, {"B", "/old", "secret", closed.port()}, {"C", "/old", "secret", closed.port()}},
         "", 0,
         {"A: Error: An error occured accessing FTP", "B: Error: An error occured accessing FTP",
          "C: Error: An error occured accessing FTP", "At every site: ",
          "Check the server and port in the site editor: nothing there took the connection.", summary}},
        {"a netrc file others can read, for three sites without a password",
         {{"A", "/old", ""}, {"B", "/old", ""}, {"C", "/old", ""}}, entry + m_ftp.password() + "\n", 0644,
         {"A: Error: The password of the site 'A' could not be read from the secret store",
          "B: Error: The password of the site 'B' could not be read from the secret store",
          "C: Error: The password of the site 'C' could not be read from the secret store", "At every site: ",
          "No password from the secret store, and not using the netrc file " + netrcPath +
              ": other users can read or change it (make it private: chmod 600 " + netrcPath + ").",
          summary}},
        {"a wrong password in the netrc file", {{"A", "/old", ""}}, entry + "wrong\n", 0600,
         {"A: Error: An error occured accessing FTP : 530 ",
          "Check the user name in the site editor and the password in the netrc file " + netrcPath + ".",
          "Summary: 0 updated, 0 up to date, 1 failed, 0 not tried."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(netrcPath);
        if (!c.netrc.empty()) {
            writeFile(netrcPath, c.netrc);
            ASSERT_EQ(::chmod(netrcPath.c_str(), static_cast<mode_t>(c.mode)), 0);
        }
        auto options = program({"--sites", writeList(c.sites), "update", "--all", "--keep-going", "-q"});
        options.environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (m_dir / "no-bus").string();
        options.environment["HOME"] = home.str();
        options.unset.push_back("NETRC");
        ChildProcess child(options);
        EXPECT_EQ(child.wait(), 1) << child.err();
        const std::vector<std::string> lines = linesOf(child.out());
        ASSERT_EQ(lines.size(), c.lines.size()) << child.out();
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
        EXPECT_EQ(child.out().find("Failed:"), std::string::npos) << child.out();
    }
    EXPECT_EQ(readFile(m_ftp.home() / "old" / "version.txt"), "2.1.50");
}

// --log-file: the run's whole log, under --quiet as well, appended line by line after its date
// and time, with the summary; the file made private even when it was there before; standard
// output as without it.
TEST_P(CommandLineTest, LogFileAppendsTheWholeLogDatedAndPrivate)
{
    makeOldSite(m_ftp.home(), "old");
    makeCurrentSite(m_ftp.home(), "current");
    const std::string list = writeList({{"Current", "/current"}, {"Missing", "/missing"}});
    const fs::path log = m_dir / "run.log";
    writeFile(log, "an earlier line\n");
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    const std::vector<std::string> quiet = {"--sites", list, "update", "--all", "--keep-going", "-q"};
    ChildProcess plain(program(quiet));
    EXPECT_EQ(plain.wait(), 1);
    std::vector<std::string> logged = quiet;
    logged.insert(logged.end(), {"--log-file", log.string()});
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ChildProcess child(program(logged));
        EXPECT_EQ(child.wait(), 1) << child.err();
        EXPECT_EQ(child.out(), plain.out()) << "standard output is as without the file";
        EXPECT_EQ(child.err(), "");
    }
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::vector<std::string> lines = linesOf(readFile(log));
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[0], "an earlier line") << "appended, never overwritten";
    const std::regex dated(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .*)");
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], dated)) << lines[i];
    const std::string text = readFile(log);
    EXPECT_EQ(count(text, " Site: Current\n"), 2) << "the whole log, banners and all: " << text;
    EXPECT_EQ(count(text, "This version is up to date.\n"), 2) << text;
    EXPECT_EQ(count(text, "Error: Unable to set FTP directory to /missing : 550 "), 2) << "said once a run: " << text;
    EXPECT_EQ(count(text, "Summary: 0 updated, 1 up to date, 1 failed, 0 not tried.\n"), 2) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);

    ChildProcess misplaced(program({"--sites", list, "list", "--log-file", log.string()}));
    EXPECT_EQ(misplaced.wait(), 2);
    ChildProcess unwritable(program({"--sites", list, "status", "--all", "--log-file", (m_dir / "no" / "x.log").string()}));
    EXPECT_EQ(unwritable.wait(), 1);
    EXPECT_EQ(unwritable.err().rfind(name() + ": cannot write the log file ", 0), 0u) << unwritable.err();
    EXPECT_EQ(unwritable.out(), "");
}

// trust against real servers: the certificate of an FTP-over-TLS server (self-signed, so it does
// not verify) and the host key of an SFTP server. On a terminal (a pty) yes writes its pin or key
// into the site's section, and the list differs from before only by that line; no, or no
// terminal, leaves the list as it was.
TEST_P(CommandLineTest, TrustAsksOnATerminalAndWritesOnlyTheTrustedKey)
{
    std::string skipReason;
    const auto ftps = VsftpdPeer::start(skipReason, {ConnectSettings::Encryption::Explicit, nullptr});
    const auto sftp = ftps ? SshdPeer::start(skipReason) : nullptr;
    if (!ftps || !sftp)
        GTEST_SKIP() << skipReason;
    const std::string pin = ftps->certificate()->pin();
    const std::string hostKey = sftp->hostKeyFingerprint();
    // Written by hand: CR LF in one section, LF in the other, a password, a comment, a key of no
    // use to this version.
    const std::string ftpsSection = "[Site1]\r\nName=Secure FTP\r\nServer=127.0.0.1\r\nPort=" + std::to_string(ftps->port())
        + "\r\nUser=" + ftps->user() + "\r\nPassword=" + ftps->password() + "\r\nPath=/\r\nEncryption=explicit\r\n";
    const std::string sftpSection = "[Site2]\n; kept by hand\nName=Secure files\nServer=127.0.0.1\nPort="
        + std::to_string(sftp->port()) + "\nUser=" + sftp->user() + "\nFavourite=yes\nProtocol=sftp\n";
    struct Peer
    {
        const char* site;
        const char* key;
        std::string fingerprint;
        std::string untrusted;          // why it is not trusted, when it has never been
        std::vector<std::string> shown; // what the program shows of the server
    };
    const std::vector<Peer> peers = {
        {"Secure FTP", "TlsPin", pin,
         "The certificate of 127.0.0.1 could not be verified: SSL certificate problem: self-signed certificate.\n\n",
         {".\n\nSubject: " + ftps->certificate()->subject() + "\nIssuer: " + ftps->certificate()->subject()
              + "\nValid from: ",
          "\nValid until: ", "\nPin: " + pin + "\n\n"}},
        {"Secure files", "HostKey", hostKey, "The host key of 127.0.0.1 is not known yet.\n\n",
         {".\n\nKey type: ED25519\nFingerprint: " + hostKey + "\n\n"}},
    };
    struct Case
    {
        const char* what;
        bool trustedBefore;    // the list holds the server's fingerprint already
        bool changed;          // the list holds another fingerprint
        bool terminal;
        std::string answer;    // typed at the question
        int status;
        bool written;
        std::string saying;    // on the screen or standard output, after what was shown
        std::string err;       // standard error; with the program's name in front
    };
    const std::vector<Case> cases = {
        {"yes", false, false, true, "y\n", 0, true, "Trust it for the site 'SITE'? [y/N] The site 'SITE' now trusts it: KEY=FINGERPRINT is in LIST\n", ""},
        {"yes in capitals, with blanks", false, false, true, " YES \r", 0, true, "Trust it for the site 'SITE'? [y/N] The site 'SITE' now trusts it: ", ""},
        {"no", false, false, true, "n\n", 1, false, "Trust it for the site 'SITE'? [y/N] Nothing was trusted.\n", ""},
        {"Enter alone", false, false, true, "\n", 1, false, "Trust it for the site 'SITE'? [y/N] Nothing was trusted.\n", ""},
        {"no terminal", false, false, false, "", 1, false, "", ": nothing was trusted: there is no terminal to ask on; run this on a terminal: PROGRAM --sites LIST trust 'SITE'\n"},
        {"changed, replaced on yes", false, true, true, "yes\n", 0, true, "Replace what the site 'SITE' trusts with it? [y/N] The site 'SITE' now trusts it: ", ""},
        {"changed, without a terminal", false, true, false, "", 1, false, "", ": nothing was trusted: "},
        {"trusted already", true, false, false, "", 0, false, "", ""},
    };
    const auto filled = [&](std::string text, const Peer& peer, const std::string& list) {
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"SITE", peer.site}, {"KEY", peer.key}, {"FINGERPRINT", peer.fingerprint}, {"LIST", list},
                 {"PROGRAM", name()}}) {
            for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        }
        return text;
    };
    const std::string foreign[] = {"TlsPin=sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                                   "HostKey=SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
    for (std::size_t p = 0; p < peers.size(); ++p) {
        const Peer& peer = peers[p];
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(peer.site) + ": " + c.what);
            // Both sections as written by hand, the one in question holding its key line (or not).
            const std::string keyLine = c.changed ? foreign[p]
                                        : c.trustedBefore ? std::string(peer.key) + "=" + peer.fingerprint : "";
            const std::string trustedLine = std::string(peer.key) + "=" + peer.fingerprint;
            const auto listWith = [&](const std::string& line) {
                const std::string ftpsLine = p == 0 && !line.empty() ? line + "\r\n" : "";
                const std::string sftpLine = p == 1 && !line.empty() ? line + "\n" : "";
                return ftpsSection + ftpsLine + "\r\n" + sftpSection + sftpLine;
            };
            const fs::path list = m_dir / "trust.ini";
            writeFile(list, listWith(keyLine));
            const std::string before = readFile(list);

            auto options = program({"--sites", list.string(), "trust", peer.site});
            Terminal terminal(80);
            if (c.terminal) {
                options.in = terminal.stream();
                options.out = terminal.stream();
            }
            ChildProcess child(options);
            std::string screen;
            if (c.terminal) {
                screen = terminal.screenUntil("[y/N] ");
                terminal.type(c.answer);
            }
            EXPECT_EQ(child.wait(), c.status) << child.err();
            const std::string out = c.terminal ? screen + terminal.screen() : child.out();

            EXPECT_EQ(readFile(list), c.written ? listWith(trustedLine) : before);
            if (c.trustedBefore) {
                EXPECT_EQ(out.rfind(std::string(p == 0 ? "The certificate" : "The host key")
                                    + " of 127.0.0.1 is trusted already: ", 0), 0u) << out;
                EXPECT_NE(out.find(peer.fingerprint), std::string::npos) << out;
            } else {
                EXPECT_EQ(out.rfind(c.changed ? std::string(p == 0 ? "The certificate" : "The host key")
                                                    + " of 127.0.0.1 has changed: the site trusts "
                                                    + foreign[p].substr(foreign[p].find('=') + 1)
                                                    + ", the server now shows this one."
                                              : peer.untrusted,
                                    0),
                          0u)
                    << out;
                std::size_t at = 0;
                for (const std::string& part : peer.shown) {
                    at = out.find(part, at);
                    ASSERT_NE(at, std::string::npos) << part << " in " << out;
                }
            }
            EXPECT_NE(out.find(filled(c.saying, peer, list.string())), std::string::npos) << out;
            EXPECT_EQ(child.err().find(filled(c.err, peer, list.string())), c.err.empty() ? 0u : name().size())
                << child.err();
            if (c.err.empty()) {
                EXPECT_EQ(child.err(), "");
            }
        }
    }
    EXPECT_EQ(count(ftps->log(), "\"USER "), 0) << "trust never logs in";
    EXPECT_EQ(count(sftp->log(), "password for"), 0) << "trust never logs in";
}

// The command-line program answers every command exactly as the windows' program does, but for
// the name each gives itself.
// The habits a user of other command-line tools brings: a dry run, bundled short options, -V,
// one command's help, a site by its number; a folder where the list should be is named as such.
TEST_P(CommandLineTest, CommandLineConventions)
{
    makeCurrentSite(m_ftp.home(), "current");
    writeFile(m_ftp.home() / "good" / "version.txt", "2.1.50\r\n");
    const std::string list = writeList({{"Current", "/current"}, {"Good", "/good"}});
    const auto run = [&](std::vector<std::string> args, bool withList = true) {
        if (withList)
            args.insert(args.begin(), {"--sites", list});
        ChildProcess child(program(args));
        const int status = child.wait();
        return std::make_tuple(status, child.out(), child.err());
    };
    struct Same
    {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> asIf; // gives exactly what these give
        int status;
    };
    const std::vector<Same> sames = {
        {"update --dry-run is status", {"update", "--dry-run", "--all"}, {"status", "--all"}, 3},
        {"-n with --json", {"update", "-n", "--json", "Good"}, {"status", "--json", "Good"}, 3},
        {"-nq", {"update", "-nq", "--all"}, {"status", "-q", "--all"}, 3},
        {"#N names site N", {"status", "#2", "#1"}, {"status", "Good", "Current"}, 3},
        {"help COMMAND is COMMAND --help", {"help", "update"}, {"update", "--help"}, 0},
        {"-V is --version", {"-V"}, {"--version"}, 0},
    };
    for (const Same& c : sames) {
        SCOPED_TRACE(c.label);
        const auto [status, out, err] = run(c.args);
        const auto [asIfStatus, asIfOut, asIfErr] = run(c.asIf);
        EXPECT_EQ(status, c.status) << err;
        EXPECT_EQ(asIfStatus, c.status) << asIfErr;
        EXPECT_EQ(out, asIfOut);
        EXPECT_EQ(err, asIfErr);
    }
    EXPECT_EQ(readFile(m_ftp.home() / "good" / "version.txt"), "2.1.50\r\n") << "a dry run uploads nothing";

    const auto [helpStatus, help, helpErr] = run({"status", "--help"});
    EXPECT_EQ(help.rfind("Usage: " + name() + " [--sites FILE] status [--json | -q] [--sites-at-once N] [-v] (--all | NAME...)\n", 0), 0u)
        << help;
    EXPECT_EQ(help.find(" trust "), std::string::npos) << "status's help alone: " << help;
    const auto [versionStatus, version, versionErr] = run({"-V"});
    EXPECT_EQ(version.rfind(name() + " ", 0), 0u) << version;

    // -qv: quiet on standard output, the operations as lines on standard error.
    const auto [quietStatus, quietOut, quietErr] = run({"update", "-qv", "Current"});
    EXPECT_EQ(quietStatus, 0) << quietErr;
    EXPECT_EQ(quietOut, "");
    EXPECT_NE(quietErr.find("Connecting to 127.0.0.1\n"), std::string::npos) << quietErr;

    const auto [folderStatus, folderOut, folderErr] = run({"--sites", m_dir.path().string(), "list"}, false);
    EXPECT_EQ(folderStatus, 1);
    EXPECT_EQ(folderOut, "");
    EXPECT_EQ(folderErr, name() + ": cannot read the site list " + m_dir.path().string() +
                             ": it is a folder; give the file with --sites FILE\n");

    const auto [unknownStatus, unknownOut, unknownErr] = run({"status", "#3"});
    EXPECT_EQ(unknownStatus, 2);
    EXPECT_EQ(unknownErr.rfind(name() + ": no site named '#3' in " + list + "\n", 0), 0u) << unknownErr;
}

// A hand-written list's mistakes are said once on standard error, also under --quiet, before the
// command's own output; the exit status is the same as without them.
TEST_P(CommandLineTest, WhatTheListPassesOverIsSaidOnceOnStandardError)
{
    makeCurrentSite(m_ftp.home(), "current");
    const std::string list = writeList({{"Current", "/current"}},
                                       "[Site3]\r\nServer=127.0.0.1\r\n[Family album]\r\nServer=x\r\n");
    const std::string text = readFile(list);
    writeFile(list, text.substr(0, text.find("Passive=1")) + "Passive=yes\r\nPasive=1\r\n" +
                        text.substr(text.find("Passive=1") + 11));
    fs::permissions(list, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const std::string said = name() + ": " + list + ":5: Passive=yes in [Site1] is not a number: it reads as 0\n" +
        name() + ": " + list + ":6: the key Pasive of [Site1] is not known and is not read\n" +
        name() + ": " + list + ":11: the section [Site3] is not read: the list ends before it, since there is no "
                               "[Site2] with a Server line\n" +
        name() + ": " + list + ":13: the section [Family album] is not read: the sections must be named [Site1], "
                               "[Site2] ... in turn\n" +
        name() + ": " + list + " holds passwords (Password= lines) and other users may read it: run chmod 600 " + list + "\n";
    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string out; // "" for none
    };
    const std::vector<Case> cases = {
        {{"list"}, 0, ""},
        {{"status", "-q", "--all"}, 0, ""},
        {{"update", "--quiet", "--all"}, 0, ""},
        {{"verify", "Current"}, 0, "Verification succeeded. Ormiva version is " + kLatest + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--sites", list});
        ChildProcess child(program(args));
        EXPECT_EQ(child.wait(), c.status) << child.err();
        // verify checks one site as the editor does: it does not judge the list.
        EXPECT_EQ(child.err(), c.args.front() == "verify" ? "" : said);
        if (c.args.front() != "list") {
            EXPECT_EQ(child.out(), c.out);
        }
    }
}

// A file that is not a site list gives a few lines, not one for each of its lines, and a file
// larger than any list is not read at all: its size is said.
TEST_P(CommandLineTest, AFileThatIsNoListGivesAFewLines)
{
    const fs::path junk = m_dir / "junk.ini";
    std::string lines;
    for (int i = 0; i < 100000; ++i)
        lines += "[a]\njunk\n";
    writeFile(junk, lines);
    ChildProcess many(program({"--sites", junk.string(), "list"}));
    EXPECT_EQ(many.wait(), 0) << many.err();
    EXPECT_EQ(occurrences(many.err(), "\n"), 21) << many.err().substr(0, 2000);
    EXPECT_NE(many.err().find(name() + ": " + junk.string() + ": and 99980 more\n"), std::string::npos);

    lines.resize(5u * 1024 * 1024, '.');
    writeFile(junk, lines);
    ChildProcess large(program({"--sites", junk.string(), "list"}));
    EXPECT_EQ(large.wait(), 0) << large.err();
    EXPECT_EQ(large.out(), "");
    EXPECT_EQ(large.err(), name() + ": " + junk.string() + " holds 5242880 bytes, more than a site list can (4 MB): "
                                                            "no site is read from it\n");
}

// Where the cause of a failure is known, the error line is followed by what to do next: in the
// log, and under --quiet after the site's name.
TEST_P(CommandLineTest, HintsSayWhatToDoNextByCause)
{
    std::string skipReason;
    const auto ftps = VsftpdPeer::start(skipReason, {ConnectSettings::Encryption::Explicit, nullptr});
    FtpServer readOnly(FtpServer::Options{"user", "secret", 300, false, true});
    makeOldSite(readOnly.home(), "old");
    makeOldSite(m_ftp.home(), "old");
    fs::create_directories(m_ftp.home() / "bare");
    const ClosedPort closed;
    const int refusedPort = closed.port();
    struct Case
    {
        const char* label;
        std::string section; // the site's section, [Site1]
        std::string errorStart;
        std::string hint;
    };
    const auto section = [](const std::string& name, int port, const std::string& password, const std::string& path,
                            const std::string& keys = {}) {
        return "[Site1]\r\nName=" + name + "\r\nServer=127.0.0.1\r\nPort=" + std::to_string(port) +
               "\r\nUser=user\r\nPassword=" + password + "\r\nPath=" + path + "\r\n" + keys + "\r\n";
    };
    std::vector<Case> cases = {
        {"a wrong password", section("Album", m_ftp.port(), "wrong", "/old"), "Error: An error occured accessing FTP : 530 ",
         "Check the user name and password in the site editor."},
        {"a refused port", section("Album", refusedPort, "secret", "/old"), "Error: An error occured accessing FTP : ",
         "Check the server and port in the site editor: nothing there took the connection."},
        {"no version.txt", section("Album", m_ftp.port(), "secret", "/bare"),
         "Error: version.txt not found - unable to determine site version : 550 ",
         "Check the site's Path: the folder holds no version.txt."},
        {"550 on the first write: the site's lock", section("Album", readOnly.port(), "secret", "/old"),
         "Error: Ormiva update failed : Cannot make the site's lock /old/.htupormiva-lock: 550 ",
         "The site was left as it was."},
    };
    if (ftps) {
        cases.push_back({"a changed certificate",
                         "[Site1]\r\nName=Bob's album\r\nServer=127.0.0.1\r\nPort=" + std::to_string(ftps->port()) +
                             "\r\nUser=" + ftps->user() + "\r\nPassword=" + ftps->password() +
                             "\r\nPath=/\r\nEncryption=explicit\r\nTlsPin=sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n",
                         "Error: An error occured accessing FTP : ", "Run: " + name() + " --sites LIST trust 'Bob'\\''s album'"});
    } else {
        std::cerr << "the changed certificate is not tried: " << skipReason << "\n";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path list = m_dir / "hints.ini";
        writeFile(list, c.section);
        fs::permissions(list, fs::perms::owner_read | fs::perms::owner_write);
        std::string hint = c.hint;
        if (const auto at = hint.find("LIST"); at != std::string::npos)
            hint.replace(at, 4, list.string());
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(quiet ? "--quiet" : "the log");
            std::vector<std::string> args = {"--sites", list.string(), "update", "#1"};
            if (quiet)
                args.push_back("-q");
            ChildProcess child(program(args));
            EXPECT_EQ(child.wait(), 1) << child.err();
            const std::string out = child.out();
            const std::string start = (quiet ? "\n" + std::string(c.section.find("Bob") != std::string::npos ? "Bob's album" : "Album") + ": "
                                             : std::string("\n")) + c.errorStart;
            const std::size_t at = ("\n" + out).find(start);
            ASSERT_NE(at, std::string::npos) << out;
            const std::size_t lineEnd = out.find('\n', at);
            ASSERT_NE(lineEnd, std::string::npos) << out;
            EXPECT_EQ(out.substr(lineEnd + 1, hint.size() + 1), hint + "\n") << out;
            EXPECT_EQ(count(out, hint), 1) << "the hint is said once: " << out;
        }
    }
}

class ProgramsAgree : public CommandLineTest
{
};

TEST_P(ProgramsAgree, SameOutputAndStatusForEveryCommand)
{
    // Each program meets the sites as they were: an update of the first would change the second's.
    const auto makeSites = [this] {
        fs::remove_all(m_ftp.home() / "current");
        fs::remove_all(m_ftp.home() / "good");
        makeCurrentSite(m_ftp.home(), "current");
        writeFile(m_ftp.home() / "good" / "version.txt", "2.1.50\r\n");
    };
    const std::string list = writeList({{"Current", "/current"}, {"Good", "/good"}, {"Missing", "/missing"}});
    const std::vector<std::vector<std::string>> cases = {
        {"list"},
        {"update", "Current"},
        {"update", "--all"}, // ends at the refused path of Missing
        {"verify", "Good"},
        {"verify", "Missing"},
        {"verify", "Nobody"},
        {"trust", "Good"}, // plain FTP: no certificate to trust
        {"trust", "Nobody"},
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
        // One after the other: both talk to the same server and sites.
        makeSites();
        ChildProcess windowsRun(windows);
        const int windowsStatus = windowsRun.wait();
        makeSites();
        ChildProcess cliRun(program(args));
        EXPECT_EQ(cliRun.wait(), windowsStatus);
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

// The windows without a display they can open: one line naming the command line and exit 1, never
// Qt's abort and its lines.
class WindowsWithoutDisplay : public testing::TestWithParam<std::map<std::string, std::string>>
{
};

TEST_P(WindowsWithoutDisplay, SayOneLineNamingTheCommandLineAndExitOne)
{
    TempDir dir;
    ChildProcess::Options options;
    options.argv = {UPORMIVA_BINARY, "--sites", (dir / "sites.ini").string()};
    options.environment = GetParam();
    options.environment["UPORMIVA_RELEASE_URL"] = "http://127.0.0.1:9/ormiva";
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    for (const auto& [name, value] : GetParam())
        options.unset.erase(std::remove(options.unset.begin(), options.unset.end(), name), options.unset.end());
    options.outputDir = dir / "run";
    ChildProcess windows(options);
    EXPECT_EQ(windows.wait(60), 1) << windows.err();
    EXPECT_EQ(windows.endingSignal(), 0);
    const std::string err = windows.err();
    EXPECT_EQ(count(err, "\n"), 1) << err;
    EXPECT_NE(err.find("upormiva-cli"), std::string::npos) << err;
    EXPECT_EQ(err.find("qt.qpa"), std::string::npos) << err;
    EXPECT_EQ(windows.out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Displays, WindowsWithoutDisplay,
    testing::Values(std::map<std::string, std::string>{},
                    std::map<std::string, std::string>{{"DISPLAY", ":8765"}},
                    std::map<std::string, std::string>{{"WAYLAND_DISPLAY", "upormiva-no-such-display"},
                                                       {"QT_QPA_PLATFORM", "wayland"}}),
    [](const auto& info) { return std::string(info.index == 0 ? "None" : info.index == 1 ? "X" : "Wayland"); });

// rollback puts back the release that the last update kept, once: after it there is none to put
// back, and a site written in place says that nothing was kept. status --json and verify name the
// version the site can go back to.
TEST_P(CommandLineTest, RollbackPutsBackTheLastUpdateOnce)
{
    makeOldSite(m_ftp.home(), "old");
    writeFile(m_ftp.home() / "old" / "index.php", "<?php // the old page\n");
    makeOldSite(m_ftp.home(), "inplace");
    const std::string list = writeList({{"Old", "/old"}, {"In place", "/inplace", "secret", 0, "SafeReplace=0\r\n"}});
    const std::map<std::string, std::string> before = contentsUnder(m_ftp.home() / "old");

    ChildProcess updated(program({"--sites", list, "update", "--all"}));
    ASSERT_EQ(updated.wait(), 0) << updated.err() << updated.out();
    ASSERT_EQ(readFile(m_ftp.home() / "old" / "version.txt"), kLatest);

    ChildProcess status(program({"--sites", list, "status", "--all", "--json"}));
    EXPECT_EQ(status.wait(), 0) << status.err();
    const QJsonArray sites = QJsonDocument::fromJson(QByteArray::fromStdString(status.out())).array();
    ASSERT_EQ(sites.size(), 2) << status.out();
    EXPECT_EQ(sites[0]["previous"].toString().toStdString(), "2.1.50");
    EXPECT_TRUE(sites[1]["previous"].isNull()) << "nothing is kept of a site written in place";

    ChildProcess verified(program({"--sites", list, "verify", "Old"}));
    EXPECT_EQ(verified.wait(), 0) << verified.err();
    EXPECT_EQ(verified.out(), std::string("Verification succeeded. Ormiva version is ") + kLatest
                                  + "\nThe site keeps the previous release, version 2.1.50, to roll back to.\n");

    ChildProcess back(program({"--sites", list, "rollback", "Old"}));
    EXPECT_EQ(back.wait(), 0) << back.err() << back.out();
    EXPECT_NE(back.out().find("The previous release, version 2.1.50, was put back.\n"), std::string::npos) << back.out();
    std::map<std::string, std::string> after = contentsUnder(m_ftp.home() / "old");
    after.erase(".htupormiva-manifest");
    // Made by the update, and never moved again: custom.css and a template the site had none of,
    // which the owner may have edited since.
    after.erase("custom.css");
    after.erase("t_showimg.php");
    EXPECT_EQ(after, before);
    EXPECT_EQ(readFile(m_ftp.home() / "old" / "index.php"), "<?php // the old page\n");

    ChildProcess again(program({"--sites", list, "rollback", "Old"}));
    EXPECT_EQ(again.wait(), 1) << again.err();
    EXPECT_NE(again.out().find("There is no previous release to put back: the site keeps none."), std::string::npos)
        << again.out();

    ChildProcess inPlace(program({"--sites", list, "rollback", "In place"}));
    EXPECT_EQ(inPlace.wait(), 1) << inPlace.err();
    EXPECT_NE(inPlace.out().find("nothing was kept because the site is written in place"), std::string::npos)
        << inPlace.out();
    EXPECT_EQ(readFile(m_ftp.home() / "inplace" / "version.txt"), kLatest);

    ChildProcess usage(program({"--sites", list, "rollback"}));
    EXPECT_EQ(usage.wait(), 2);
    EXPECT_NE(usage.err().find("rollback needs the name of one site"), std::string::npos) << usage.err();
}

// An update killed (SIGKILL) after its first renames, before version.txt, leaves a mixed site;
// the next update finishes it and keeps the copies of the release the site last held whole, so
// that the rollback after it gives that release back, not a mix that says it is whole.
TEST_P(CommandLineTest, AnUpdateKilledInItsRenamesKeepsTheReleaseTheSiteHeldWhole)
{
    // Held once the old front page is aside, its new one not yet in place.
    GatedServer server({"--gate", "RNTO:/old/index.php"});
    const std::map<std::string, std::string> old{{"index.php", "<?php // old"},     {"config.php", "<?php // old"},
                                                 {"images/logo.png", "old logo"},   {"images/background.jpg", "old"},
                                                 {"js/ormiva.js", "// old script"}, {"style/ormiva.css", "/* old */"}};
    for (const auto& [path, bytes] : old)
        writeFile(server.home() / "old" / path, bytes);
    const std::map<std::string, std::string> before = contentsUnder(server.home() / "old");
    const std::string list = writeList({{"Old", "/old", "secret", server.port()}});

    ChildProcess killed(program({"--sites", list, "update", "--all"}));
    ASSERT_TRUE(server.reached("held")) << killed.err() << killed.out();
    killed.signal(SIGKILL);
    killed.wait(10);
    server.release();
    ASSERT_EQ(readFile(server.home() / "old" / "version.txt"), "2.1.50");
    ASSERT_FALSE(fs::exists(server.home() / "old" / "index.php")) << "stopped between the two renames";

    ChildProcess next(program({"--sites", list, "update", "--all"}));
    ASSERT_EQ(next.wait(), 0) << next.err() << next.out();
    EXPECT_NE(next.out().find("An earlier update of this site stopped before it ended: the release the site held "
                              "before it stays the one kept.\n"),
              std::string::npos)
        << next.out();
    ASSERT_EQ(readFile(server.home() / "old" / "version.txt"), kLatest);

    ChildProcess back(program({"--sites", list, "rollback", "Old"}));
    EXPECT_EQ(back.wait(), 0) << back.err() << back.out();
    EXPECT_NE(back.out().find("The previous release, version 2.1.50, was put back.\n"), std::string::npos) << back.out();
    std::map<std::string, std::string> after = contentsUnder(server.home() / "old");
    after.erase(".htupormiva-manifest");
    after.erase("custom.css"); // made by the update, and never moved again
    after.erase("t_showimg.php");
    EXPECT_EQ(after, before);
}

// A rollback killed (SIGKILL) once every file but the manifest and version.txt is back: its
// journal stays, and the next update finishes the rollback before anything else, then installs
// the release whole again.
TEST_P(CommandLineTest, AKilledRollbackIsFinishedByTheNextUpdate)
{
    // The manifest the first update added is the first thing the rollback removes of the last
    // steps: every other file is back by then, version.txt is not.
    GatedServer server({"--gate", "DELE:.htupormiva-manifest"});
    writeFile(server.home() / "old" / "index.php", "<?php // the old page\n");
    const std::string list = writeList({{"Old", "/old", "secret", server.port()}});
    ChildProcess first(program({"--sites", list, "update", "--all"}));
    ASSERT_EQ(first.wait(), 0) << first.err() << first.out();
    std::map<std::string, std::string> installed = contentsUnder(server.home() / "old");
    installed.erase(".htupormiva-manifest"); // its times are the server's own each time

    ChildProcess killed(program({"--sites", list, "rollback", "Old"}));
    ASSERT_TRUE(server.reached("held")) << killed.err() << killed.out();
    killed.signal(SIGKILL);
    killed.wait(10);
    server.release();
    const std::map<std::string, std::string> half = contentsUnder(server.home() / "old");
    EXPECT_EQ(half.count(".htupormiva-rollback"), 1u) << "the journal says a rollback is under way";
    EXPECT_EQ(half.at("index.php"), "<?php // the old page\n");
    EXPECT_EQ(half.at("version.txt"), kLatest) << "version.txt goes back last";

    ChildProcess next(program({"--sites", list, "update", "--all"}));
    EXPECT_EQ(next.wait(), 0) << next.err() << next.out();
    EXPECT_NE(next.out().find("Finished the rollback that an earlier run of this site began.\n"), std::string::npos)
        << next.out();
    EXPECT_NE(next.out().find("Found Ormiva version 2.1.50. This version needs to be updated."), std::string::npos)
        << next.out();
    std::map<std::string, std::string> whole = contentsUnder(server.home() / "old");
    whole.erase(".htupormiva-manifest");
    EXPECT_EQ(whole, installed);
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
    EXPECT_NE(log.find("Operation completed successfully\nSummary: 1 updated, 1 up to date, 0 failed, 0 not tried.\n"),
              std::string::npos) << log;

    const fs::path old = work / "ftp" / "old-album";
    EXPECT_EQ(readFile(old / "version.txt"), kLatest);
    EXPECT_NE(readFile(old / "t_index.php").find("the owner's own front page"), std::string::npos);
    EXPECT_TRUE(fs::exists(old / "showimg.php"));
    EXPECT_TRUE(fs::exists(old / "custom.css"));
    EXPECT_EQ(filesUnder(work / "ftp" / "current-album"),
              (std::vector<std::string>{"custom.css", "index.php", "t_index.php", "version.txt"}));
}

} // namespace
