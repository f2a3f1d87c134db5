/*
 * Checks the text a run or a status check reports, line by line and in order. SampleRun turns a
 * list of states into a RunResult with named sites, which the tests pass to summaryLines,
 * somethingHappened and statusLines, adjusting single fields first where a case needs it. Expected
 * lines are written out in full, so wording, separators and order are all part of what is checked.
 */
#include "cli/RunReport.h"

#include <gtest/gtest.h>

#include <memory>

#include "sites/CSiteInfo.h"

namespace {

using State = SiteState;

// A run over sites named A, B, C... in the given states.
struct SampleRun
{
    // The position gives the name, so states {Updated, Failed} become sites A and B, and B's error
    // reads "Error: B failed". Names stay letters for up to 26 states.
    explicit SampleRun(const std::vector<State>& states, std::string latest = "2.1.57")
    {
        result.latestVersion = std::move(latest);
        for (std::size_t i = 0; i < states.size(); ++i) {
            sites.push_back(std::make_unique<CSiteInfo>(std::string(1, char('A' + i)), "ftp.example.com", 21, 1, "u",
                                                        "", "/"));
            const std::string error = states[i] == State::Failed ? "Error: " + sites.back()->m_strName + " failed" : "";
            // The result keeps a raw pointer to the site. It stays valid while the vector grows,
            // because only the unique_ptrs move and not the objects they own.
            result.sites.push_back(SiteResult{sites.back().get(), states[i], std::nullopt, error, std::nullopt});
        }
    }
    // Owns the sites that result points to, so result must not be used after its SampleRun is
    // gone.
    std::vector<std::unique_ptr<CSiteInfo>> sites;
    RunResult result;
};

// The summary counts every site once and names the ones that need a look; a site whose upload a
// cancel stopped was not updated and counts with those not tried.
TEST(RunReport, SummaryCountsEverySiteAndNamesTheOnesLeftUndone)
{
    struct Case
    {
        const char* label;
        std::vector<State> states;
        std::vector<std::string> lines;
        bool worthAWord; // printed under --quiet
    };
    // Lines for updated, failed and untried sites appear only when there are such sites, in that
    // order. Sites that are up to date are counted but not named, and a run with nothing else, or
    // with no sites, is not worth a word.
    const std::vector<Case> cases = {
        {"all up to date", {State::UpToDate, State::UpToDate},
         {"Summary: 0 updated, 2 up to date, 0 failed, 0 not tried."}, false},
        {"kept going past a failure", {State::Updated, State::Failed, State::UpToDate, State::Updated},
         {"Summary: 2 updated, 1 up to date, 1 failed, 0 not tried.", "Updated: A, D", "Failed: B: Error: B failed"}, true},
        {"ended at a failure", {State::Updated, State::Failed, State::NotTried, State::NotTried},
         {"Summary: 1 updated, 0 up to date, 1 failed, 2 not tried.", "Updated: A", "Failed: B: Error: B failed",
          "Not tried: C, D"},
         true},
        {"two failures, each with its error line", {State::Failed, State::UpToDate, State::Failed},
         {"Summary: 0 updated, 1 up to date, 2 failed, 0 not tried.", "Failed: A: Error: A failed",
          "Failed: C: Error: C failed"},
         true},
        {"canceled during an upload", {State::UpToDate, State::Canceled, State::NotTried},
         {"Summary: 0 updated, 1 up to date, 0 failed, 2 not tried.", "Not tried: B, C"}, true},
        {"one updated", {State::Updated}, {"Summary: 1 updated, 0 up to date, 0 failed, 0 not tried.", "Updated: A"}, true},
        {"no sites", {}, {"Summary: 0 updated, 0 up to date, 0 failed, 0 not tried."}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const SampleRun run(c.states);
        EXPECT_EQ(summaryLines(run.result), c.lines);
        EXPECT_EQ(somethingHappened(run.result), c.worthAWord);
    }
}

TEST(RunReport, StatusLinesAreTabSeparatedAndQuietKeepsWhatNeedsALook)
{
    SampleRun check({State::UpToDate, State::NeedsUpdate, State::Failed, State::NotTried});
    // A has a known version, B an empty one, and D keeps nullopt; the last two both print as an
    // empty second column. For the failed C that column carries the error text instead, with its
    // trailing colon and space kept.
    check.result.sites[0].installed = "2.1.57";
    check.result.sites[1].installed = "";
    check.result.sites[2].error = "Error: Unable to set FTP directory to /x : ";
    EXPECT_EQ(statusLines(check.result, false),
              (std::vector<std::string>{"A\t2.1.57\t2.1.57\tup to date", "B\t\t2.1.57\tneeds update",
                                        "C\tError: Unable to set FTP directory to /x : \t2.1.57\tfailed",
                                        "D\t\t2.1.57\tnot tried"}));
    // Under quiet only A's line goes, as it is the one that is up to date.
    EXPECT_EQ(statusLines(check.result, true),
              (std::vector<std::string>{"B\t\t2.1.57\tneeds update",
                                        "C\tError: Unable to set FTP directory to /x : \t2.1.57\tfailed",
                                        "D\t\t2.1.57\tnot tried"}));

    // No latest release: its error line comes once, before sites that were never tried.
    SampleRun unavailable({State::NotTried}, "");
    // The latest version is empty here too, so the site's line has three tabs in a row between its
    // name and "not tried".
    unavailable.result.error = "Error: Unable to get current Ormiva version from x : HTTP 404 Not Found";
    EXPECT_EQ(statusLines(unavailable.result, true),
              (std::vector<std::string>{unavailable.result.error, "A\t\t\tnot tried"}));
}

} // namespace
