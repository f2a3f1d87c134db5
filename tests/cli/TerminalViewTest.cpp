#include "cli/TerminalView.h"
#include "tests/cli/Terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// Boxes are shown as they are worded, whatever they say: how the run ended comes from the run
// itself (cli/ExitStatus.h), so a reworded or translated box text changes no exit status.
TEST(TerminalView, BoxesGoToStandardErrorAsTheyAreWorded)
{
    struct Case
    {
        const char* label;
        std::vector<std::string> boxes;
        std::string errors;
    };
    const std::vector<Case> cases = {
        {"completed", {"Operation completed successfully"}, "Operation completed successfully\n"},
        {"reworded", {"Vorgang erfolgreich abgeschlossen"}, "Vorgang erfolgreich abgeschlossen\n"},
        {"an error line", {"Error: Ormiva update failed : \r\n"}, "Error: Ormiva update failed : \n"},
        {"none", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        File out(std::tmpfile()), err(std::tmpfile());
        TerminalView view(out.get(), err.get());
        view.showOperation("Connecting to ftp.example.com"); // not a terminal: never shown
        for (const std::string& box : c.boxes) {
            if (box.rfind("Error: ", 0) == 0)
                view.showError(box);
            else
                view.showInformation(box);
        }
        view.finish();
        EXPECT_EQ(contentOf(err.get()), c.errors);
        EXPECT_EQ(contentOf(out.get()), "");
    }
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
    Terminal terminal(40);
    File out(std::tmpfile());
    TerminalView view(out.get(), terminal.stream());

    view.showOperation("Connecting to host");
    EXPECT_EQ(terminal.screen(), "\r\033[KConnecting to host");

    // Cut to the width, and a server's control bytes cannot steer the terminal.
    view.showOperation("Latest Ormiva version is 2.1\033[2J.57 and more text");
    EXPECT_EQ(terminal.screen(), "\r\033[KLatest Ormiva version is 2.1?[2J.57 and");

    // An error takes the line away, is written, and the line comes back below it.
    view.showError("Error: Unable to set FTP directory to x : \r\n");
    EXPECT_EQ(terminal.screen(), "\r\033[K"
                                 "Error: Unable to set FTP directory to x : \n"
                                 "\r\033[KLatest Ormiva version is 2.1?[2J.57 and");
    view.showLog("line\r\n");
    EXPECT_EQ(terminal.screen(), "\r\033[K\r\033[KLatest Ormiva version is 2.1?[2J.57 and");
    EXPECT_EQ(contentOf(out.get()), "line\n");

    view.finish();
    EXPECT_EQ(terminal.screen(), "\r\033[K");
}

} // namespace
