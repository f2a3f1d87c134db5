#include "cli/TerminalView.h"
#include "base/Failure.h"
#include "tests/cli/Terminal.h"
#include "tests/support/ScopedEnvironment.h"
#include "progress/ProgressReporter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string contentOf(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file))
        text.append(buffer, n);
    return text;
}

TEST(TerminalView, LogGrowsOnOutputWithLineFeeds)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"one\r\n", "one\r\ntwo\r\n"}, "one\ntwo\n"},
        {{"split\r", "split\r\nline\r\n"}, "split\nline\n"},       // CR and LF in two appends
        {{"no end", "no end yet", "no end yet\r\n"}, "no end yet\n"},
        {{"a\r\n", "a\r\n", "a\r\n\r\n\r\n--- x ---\r\n"}, "a\n\n\n--- x ---\n"}, // empty appends add nothing
        {{"lone\rcr\r\n"}, "lone\rcr\n"},                           // only CR LF pairs change
        {{"tail\r"}, "tail\r"},                                     // a CR left at the end is written at finish
    };
    for (const auto& [logs, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(logs));
        File out(std::tmpfile()), err(std::tmpfile());
        TerminalView view(out.get(), err.get());
        for (const std::string& log : logs)
            view.showLog(log);
        view.finish();
        EXPECT_EQ(contentOf(out.get()), expected);
        EXPECT_EQ(contentOf(err.get()), "");
    }
}

// Every line of a run reaches standard output once: the log as it grows, error lines included,
// and the information boxes; an error box is not written, since the log gets its line right after
// it. Quiet keeps only the error lines; a status check shows none of it. Boxes are shown as they
// are worded: how the run ended comes from the run itself (cli/ExitStatus.h), so a reworded or
// translated box text changes no exit status.
TEST(TerminalView, EveryLineOfARunReachesOutputOnce)
{
    using Shown = TerminalView::Shown;
    struct Case
    {
        const char* label;
        Shown shown;
        std::string information;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"the log", Shown::Log, "Operation completed successfully",
         "Connected successfully.\nError: Ormiva update failed : \nOperation completed successfully\n"},
        {"reworded", Shown::Log, "Vorgang erfolgreich abgeschlossen",
         "Connected successfully.\nError: Ormiva update failed : \nVorgang erfolgreich abgeschlossen\n"},
        {"only the error lines", Shown::ErrorLines, "Operation completed successfully",
         "Error: Ormiva update failed : \n"},
        {"nothing", Shown::Nothing, "Operation completed successfully", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        File out(std::tmpfile()), err(std::tmpfile());
        TerminalView view(out.get(), err.get(), c.shown);
        ProgressReporter reporter(view);
        reporter.SetOperation("Connecting to ftp.example.com"); // not a terminal: never shown
        reporter.AppendLog("Connected successfully.\r\n");
        reporter.ReportError("Ormiva update failed", nullptr);
        view.showInformation(c.information);
        view.finish();
        EXPECT_EQ(contentOf(out.get()), c.out);
        EXPECT_EQ(contentOf(err.get()), "");
    }
}

// --verbose: each operation is a line of its own on standard error, terminal or not; an upload
// carries its file's place in the package.
TEST(TerminalView, VerboseWritesEachOperationAsALine)
{
    const auto operations = [](TerminalView& view) {
        view.showOperation("Connecting to ftp.example.com");
        view.showFileCount(3, 13);
        view.showOperation("Uploading style\\a.css => /site/style/a.css ");
        view.showOperation("Skipping /site/t_index.php");
        view.finish();
    };
    const std::string lines = "Connecting to ftp.example.com\n"
                              "[3/13] Uploading style\\a.css => /site/style/a.css\n"
                              "Skipping /site/t_index.php\n";
    File out(std::tmpfile()), err(std::tmpfile());
    TerminalView toFile(out.get(), err.get(), TerminalView::Shown::Log, true);
    operations(toFile);
    EXPECT_EQ(contentOf(err.get()), lines);
    EXPECT_EQ(contentOf(out.get()), "");

    Terminal terminal(80);
    TerminalView toTerminal(out.get(), terminal.stream(), TerminalView::Shown::Log, true);
    operations(toTerminal);
    EXPECT_EQ(terminal.screen(), lines) << "no line rewritten in place";
}

TEST(TerminalView, SignalFlagReachesTheCancelRequestWhenTheRunPumps)
{
    File out(std::tmpfile()), err(std::tmpfile());
    TerminalView view(out.get(), err.get());
    volatile std::sig_atomic_t flag = 0;
    bool cancel = false;
    view.watchCancel(cancel, flag);

    view.pumpMessages();
    EXPECT_FALSE(cancel);
    flag = 1;
    EXPECT_FALSE(cancel) << "only a pump or an operation may copy it";
    view.pumpMessages();
    EXPECT_TRUE(cancel);

    cancel = false; // the run clears it when it starts; a standing request comes back
    view.showOperation("Uploading a => b ");
    EXPECT_TRUE(cancel);
}

TEST(TerminalView, OperationIsOneRefreshedLineOnATerminal)
{
    const ScopedEnvironment term("TERM", std::string("xterm"));
    Terminal terminal(40);
    File out(std::tmpfile());
    TerminalView view(out.get(), terminal.stream());

    view.showOperation("Connecting to host");
    EXPECT_EQ(terminal.screen(), "\r\033[KConnecting to host");

    // Cut to the width, and a server's control bytes cannot steer the terminal.
    view.showOperation("Latest Ormiva version is 2.1\033[2J.57 and more text");
    EXPECT_EQ(terminal.screen(), "\r\033[KLatest Ormiva version is 2.1?[2J.57 and");

    // A log line takes the line away, is written, and the line comes back below it.
    view.showLog("line\r\n");
    EXPECT_EQ(terminal.screen(), "\r\033[K\r\033[KLatest Ormiva version is 2.1?[2J.57 and");
    EXPECT_EQ(contentOf(out.get()), "line\n");

    // An upload's line says which file of the package it is.
    view.showFileCount(12, 500);
    view.showOperation("Uploading a.php => /a.php ");
    EXPECT_EQ(terminal.screen(), "\r\033[K[12/500] Uploading a.php => /a.php ");

    view.finish();
    EXPECT_EQ(terminal.screen(), "\r\033[K");
}

// A run of several sites: the line starts with how many the run is done with, before the file's
// count; a run of one has no such count.
TEST(TerminalView, TheLineCountsTheRunsSitesDone)
{
    const ScopedEnvironment term("TERM", std::string("xterm"));
    Terminal terminal(80);
    File out(std::tmpfile());
    TerminalView view(out.get(), terminal.stream());
    view.showSites({"Album 1", "Album 2", "Album 3"});
    view.showSiteStage(0, SiteStage::Checking, 0, 0);
    view.showOperation("Connecting to host");
    EXPECT_EQ(terminal.screen(), "\r\033[K[0/3 sites] Connecting to host");
    view.showSiteStage(0, SiteStage::Failed, 0, 0);
    view.showSiteStage(1, SiteStage::Uploading, 12, 500);
    view.showFileCount(12, 500);
    view.showOperation("Album 2: Uploading a.php => /a.php ");
    EXPECT_EQ(terminal.screen(), "\r\033[K[1/3 sites] [12/500] Album 2: Uploading a.php => /a.php ");
    view.showSiteStage(1, SiteStage::Done, 0, 0);
    view.showSiteStage(2, SiteStage::NotTried, 0, 0);
    view.showOperation("Operation completed successfully");
    EXPECT_EQ(terminal.screen(), "\r\033[K[2/3 sites] Operation completed successfully");

    view.showSites({"Alone"});
    view.showOperation("Connecting to host");
    EXPECT_EQ(terminal.screen(), "\r\033[KConnecting to host");
}

// Once a site's total is known the line shows its bytes after the file's count, and follows
// them as they grow. With several sites at once each site's operation comes right after its
// bytes, so the line shows the bytes of the site whose operation it shows, never another's.
TEST(TerminalView, TheLineShowsTheBytesOfTheSiteItShows)
{
    const ScopedEnvironment term("TERM", std::string("xterm"));
    constexpr std::uint64_t kTotal = 14889779;   // a little under 14.2 MB
    constexpr std::uint64_t kSoFar = 3250586;    // a little over 3.1 MB
    struct Step
    {
        const char* what;
        std::function<void(TerminalView&)> act;
        std::string screen;
    };
    const std::vector<std::pair<std::vector<std::string>, std::vector<Step>>> runs = {
        {{"Alone"},
         {
             {"checking", [](TerminalView& v) {
                  v.showSiteStage(0, SiteStage::Checking, 0, 0);
                  v.showOperation("Connecting to host");
              }, "\r\033[KConnecting to host"},
             {"files only", [](TerminalView& v) {
                  v.showSiteStage(0, SiteStage::Uploading, 3, 17);
                  v.showFileCount(3, 17);
                  v.showOperation("Uploading a.php => /a.php ");
              }, "\r\033[K[3/17] Uploading a.php => /a.php "},
             {"the total known", [](TerminalView& v) { v.showSiteBytes(0, kSoFar, kTotal); },
              "\r\033[K[3/17] [3.1/14.2 MB] Uploading a.php => /a.php "},
             {"the next file", [](TerminalView& v) {
                  v.showFileCount(4, 17);
                  v.showOperation("Uploading b.php => /b.php ");
              }, "\r\033[K[4/17] [3.1/14.2 MB] Uploading b.php => /b.php "},
             {"every byte", [](TerminalView& v) { v.showSiteBytes(0, kTotal, kTotal); },
              "\r\033[K[4/17] [14.2/14.2 MB] Uploading b.php => /b.php "},
             {"done", [](TerminalView& v) {
                  v.showSiteStage(0, SiteStage::Done, 0, 0);
                  v.showOperation("Operation completed successfully");
              }, "\r\033[KOperation completed successfully"},
         }},
        {{"Album 1", "Album 2", "Album 3"},
         {
             {"a site without bytes", [](TerminalView& v) {
                  v.showSiteBytes(0, 0, 0);
                  v.showOperation("Album 1: Connecting to host");
              }, "\r\033[K[0/3 sites] Album 1: Connecting to host"},
             {"another site's bytes", [](TerminalView& v) { v.showSiteBytes(1, 5120, 10240); }, ""},
             {"still none of its own", [](TerminalView& v) {
                  v.showSiteBytes(0, 0, 0);
                  v.showOperation("Album 1: Uploading a.php => /a.php ");
              }, "\r\033[K[0/3 sites] Album 1: Uploading a.php => /a.php "},
             {"the other site's operation", [](TerminalView& v) {
                  v.showSiteBytes(1, 5120, 10240);
                  v.showOperation("Album 2: Uploading b.php => /b.php ");
              }, "\r\033[K[0/3 sites] [5.0/10.0 KB] Album 2: Uploading b.php => /b.php "},
             {"its bytes grow", [](TerminalView& v) { v.showSiteBytes(1, 7680, 10240); },
              "\r\033[K[0/3 sites] [7.5/10.0 KB] Album 2: Uploading b.php => /b.php "},
             {"the first site's grow", [](TerminalView& v) { v.showSiteBytes(0, 100, 200); }, ""},
             {"back to the first", [](TerminalView& v) {
                  v.showSiteStage(1, SiteStage::Done, 0, 0);
                  v.showSiteBytes(0, 100, 200);
                  v.showOperation("Album 1: Checking the sizes");
              }, "\r\033[K[1/3 sites] [100/200 bytes] Album 1: Checking the sizes"},
         }},
    };
    for (const auto& [sites, steps] : runs) {
        Terminal terminal(80);
        File out(std::tmpfile());
        TerminalView view(out.get(), terminal.stream());
        view.showSites(sites);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.act(view);
            EXPECT_EQ(terminal.screen(), step.screen);
        }
    }
}

// A terminal that says it is dumb takes no escapes: it gets plain lines, or nothing but the log.
TEST(TerminalView, ADumbTerminalGetsPlainTextOnly)
{
    const ScopedEnvironment term("TERM", std::string("dumb"));
    Terminal terminal(40);
    TerminalView view(terminal.stream(), terminal.stream());
    view.showOperation("Connecting to host");
    view.showLog("line\r\n");
    view.showOperation("Uploading a.php => /a.php ");
    view.finish();
    EXPECT_EQ(terminal.screen(), "line\n");
}

// Under --quiet the error lines stand without the log's banners: each names its site, and the
// hint after it follows as it is.
TEST(TerminalView, QuietErrorLinesNameTheirSite)
{
    File out(std::tmpfile()), err(std::tmpfile());
    TerminalView view(out.get(), err.get(), TerminalView::Shown::ErrorLines);
    ProgressReporter reporter(view);
    reporter.ReportError("Unable to get current Ormiva version from x", nullptr); // before any site
    view.showSiteName("Third album");
    const Failure refused("530 Authentication failed.");
    reporter.ReportError("An error occured accessing FTP", &refused, "Check the user name and password in the site editor.");
    view.finish();
    EXPECT_EQ(contentOf(out.get()), "Error: Unable to get current Ormiva version from x : \n"
                                    "Third album: Error: An error occured accessing FTP : 530 Authentication failed.\n"
                                    "Check the user name and password in the site editor.\n");
    EXPECT_EQ(reporter.errorLines().back(), "Error: An error occured accessing FTP : 530 Authentication failed.")
        << "the run's error line is the line alone";
}

// Several sites at once: the line of a site that does not hold the log names that site, not the
// one holding the log; with the log shown it waits for its site's block instead.
TEST(TerminalView, AnotherSitesErrorLineNamesThatSite)
{
    for (const auto shown : {TerminalView::Shown::ErrorLines, TerminalView::Shown::Log, TerminalView::Shown::Nothing}) {
        File out(std::tmpfile()), err(std::tmpfile());
        TerminalView view(out.get(), err.get(), shown);
        view.showSiteName("First album");
        view.showSiteError("Second album", "Error: Unable to set FTP directory to /x : 550 No.\r\nCheck the Path.\r\n");
        view.finish();
        EXPECT_EQ(contentOf(out.get()), shown == TerminalView::Shown::ErrorLines
                                            ? "Second album: Error: Unable to set FTP directory to /x : 550 No.\n"
                                              "Check the Path.\n"
                                            : "");
        EXPECT_EQ(contentOf(err.get()), "");
    }
}

} // namespace
