/*
 * Drives a progress reporter against a recording view and compares the texts handed to the view,
 * the reporter's accumulated log and the order of the recorded events. The view is built first in
 * each test because the reporter is constructed on it. An error goes to the error box before its
 * line enters the log, and a log or operation update is followed by a pump event. The
 * parameterised cases fix how a message and a failure are joined into one line; the remaining
 * tests fix order and accumulation.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>

#include "base/Failure.h"
#include "base/LocalFileError.h"
#include "progress/ProgressReporter.h"
#include "tests/support/RecordingView.h"

namespace {

using Kind = RecordingView::Event::Kind;

struct ErrorLineCase
{
    const char* name;
    const char* message;             // null: no message
    // Held as a plain Failure, so the LocalFileError given in the table is stored as one and its
    // text has to survive that.
    std::optional<Failure> failure;  // empty: no failure object
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ErrorLineCase& c, std::ostream* out)
{
    *out << c.name;
}

class ErrorLineTest : public ::testing::TestWithParam<ErrorLineCase>
{
};

TEST_P(ErrorLineTest, BuildsTheLineShowsItAndLogsIt)
{
    const ErrorLineCase& c = GetParam();
    RecordingView view;
    ProgressReporter reporter(view);
    // A line is already in the log, so the checks below can tell appending from overwriting.
    reporter.AppendLog("before\r\n");

    // An empty optional becomes a null pointer; otherwise the reporter gets the address of the
    // failure inside the case.
    reporter.ReportError(c.message, c.failure ? &*c.failure : nullptr);

    EXPECT_EQ(view.texts(Kind::Error), std::vector<std::string>{c.expected});
    EXPECT_EQ(reporter.m_strLog, "before\r\n" + c.expected);
    EXPECT_EQ(view.log, reporter.m_strLog);
}

// The " : " separator depends on the message alone: it stays when no failure follows and is absent
// when only a failure is given. A failure text is cut at 599 characters, so 700 times 'x' arrives
// as 599 between "Error: " and the line end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorLineTest,
    ::testing::Values(
        ErrorLineCase{"MessageOnlyKeepsTheSeparator", "Unable to set FTP directory to /www", std::nullopt,
                      "Error: Unable to set FTP directory to /www : \r\n"},
        ErrorLineCase{"FailureOnly", nullptr, Failure("530 Login incorrect."), "Error: 530 Login incorrect.\r\n"},
        ErrorLineCase{"MessageAndFailure", "An error occured accessing FTP", Failure("421 Timeout."),
                      "Error: An error occured accessing FTP : 421 Timeout.\r\n"},
        ErrorLineCase{"Neither", nullptr, std::nullopt, "Error: \r\n"},
        ErrorLineCase{"FailureThatWritesNothing", "Download", Failure(), "Error: Download : Unknown error\r\n"},
        ErrorLineCase{"FailureWithEmptyText", "Download", Failure(""), "Error: Download : \r\n"},
        ErrorLineCase{"FailureTextOf599Arrives", nullptr, Failure(std::string(599, 'y')),
                      "Error: " + std::string(599, 'y') + "\r\n"},
        ErrorLineCase{"LongFailureTextIsCutTo599", nullptr, Failure(std::string(700, 'x')),
                      "Error: " + std::string(599, 'x') + "\r\n"},
        ErrorLineCase{"LocalFileErrorCarriesTheSystemText", "Save", LocalFileError("Cannot create /x", ENOENT),
                      "Error: Save : Cannot create /x: No such file or directory\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressReporterTest, ErrorBoxIsShownBeforeTheLineReachesTheLog)
{
    RecordingView view;
    ProgressReporter reporter(view);
    reporter.AppendLog("step\r\n");
    std::string logWhileBoxOpen, fieldWhileBoxOpen;
    // Runs while the error box is being shown and copies both the reporter's log and the view's
    // log field at that moment.
    view.onError = [&](const std::string&) {
        logWhileBoxOpen = reporter.m_strLog;
        fieldWhileBoxOpen = view.log;
    };
    // Drops the events of the AppendLog above, so that index 0 is the first event of ReportError.
    view.events.clear();

    reporter.ReportError("Ormiva update failed", nullptr);

    EXPECT_EQ(logWhileBoxOpen, "step\r\n");
    EXPECT_EQ(fieldWhileBoxOpen, "step\r\n");
    EXPECT_EQ(reporter.m_strLog, "step\r\nError: Ormiva update failed : \r\n");
    // An ASSERT, because the lines below index into the vector.
    ASSERT_EQ(view.events.size(), 3u);
    EXPECT_EQ(view.events[0].kind, Kind::Error);
    EXPECT_EQ(view.events[1].kind, Kind::Log);
    EXPECT_EQ(view.events[2].kind, Kind::Pump);
}

TEST(ProgressReporterTest, AppendLogAddsNothingOfItsOwnAndHandsOverTheWholeLog)
{
    RecordingView view;
    ProgressReporter reporter(view);

    reporter.AppendLog("Connected");
    reporter.AppendLog(" successfully.\r\n");

    EXPECT_EQ(reporter.m_strLog, "Connected successfully.\r\n");
    // The second text repeats the first: the view is handed the accumulated log, not the piece
    // just added.
    EXPECT_EQ(view.texts(Kind::Log), (std::vector<std::string>{"Connected", "Connected successfully.\r\n"}));
    EXPECT_EQ(view.count(Kind::Pump), 2);
}

TEST(ProgressReporterTest, AppendLogOfNullOrEmptyStillRefreshesAndPumps)
{
    // The cast gives both list elements the type const char*; a bare nullptr next to "" would
    // leave the loop's list without one common type.
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(text ? "empty" : "null");
        RecordingView view;
        ProgressReporter reporter(view);
        reporter.AppendLog("kept\r\n");
        // Makes the field differ from the log, so a refresh shows even though the log itself does
        // not change.
        view.log = "typed by the user";
        view.events.clear();

        reporter.AppendLog(text);

        EXPECT_EQ(reporter.m_strLog, "kept\r\n");
        EXPECT_EQ(view.log, "kept\r\n"); // what the user typed into the field is replaced
        ASSERT_EQ(view.events.size(), 2u);
        EXPECT_EQ(view.events[0].kind, Kind::Log);
        EXPECT_EQ(view.events[1].kind, Kind::Pump);
    }
}

TEST(ProgressReporterTest, SetOperationShowsOnlyTheLatestTextKeepsItOutOfTheLogAndPumps)
{
    RecordingView view;
    ProgressReporter reporter(view);

    reporter.SetOperation("Connecting to ftp.example.com");
    reporter.SetOperation("Connected successfully. ");

    EXPECT_EQ(view.operation, "Connected successfully. ");
    EXPECT_TRUE(reporter.m_strLog.empty());
    EXPECT_EQ(view.count(Kind::Log), 0);
    // Two calls give four events, an operation and then a pump for each, so the pumps stand at 1
    // and 3.
    ASSERT_EQ(view.events.size(), 4u);
    EXPECT_EQ(view.events[1].kind, Kind::Pump);
    EXPECT_EQ(view.events[3].kind, Kind::Pump);
}

} // namespace
