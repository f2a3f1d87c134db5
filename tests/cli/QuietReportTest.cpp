/*
 * Feeds error texts to a QuietReport site by site and compares the lines it gives back with a
 * table of expected ones. Each case adds its texts in the order a run might report them, then asks
 * for the lines with a fixed site order, so sorting, sharing and removal of repeats are all
 * checked through the same two calls. A new rule for the report needs only a new row.
 */
#include "cli/QuietReport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// What --quiet makes of a run's error lines: one line a failed site, a hint every failed site
// shares said once after them (else on its site's line), a cause at the end of every site's
// error said once, a line said twice said once, and the sites in the run's order.
TEST(QuietReport, OneLineEachFailedSiteAndWhatTheyShareOnce)
{
    using Added = std::vector<std::pair<std::string, std::string>>; // site, text as the run reports it
    struct Case
    {
        const char* label;
        Added added;
        // Compared whole, so order, count and wording all have to match.
        std::vector<std::string> lines;
    };
    // Ends in a newline so that a hint can follow as the second line of the same text. When all
    // failed sites share it, the part after " : " leaves their lines and is said once as "At every
    // site: Couldn't connect to server".
    const std::string refused = "Error: An error occured accessing FTP : Couldn't connect to server\n";
    const std::string portHint = "Check the server and port in the site editor.\n";
    // Here the cause follows a plain ": " and the text before it differs by site name, so this
    // case shows that only the endings have to agree.
    const std::string store = "could not be read from the secret store: Cannot autolaunch D-Bus without X11 $DISPLAY\n";
    const std::vector<Case> cases = {
        {"nothing failed", {}, {}},
        {"one site: its line, then its hint",
         {{"A", "Error: Unable to set FTP directory to /x : 550 No.\nCheck the site's Path.\n"}},
         {"A: Error: Unable to set FTP directory to /x : 550 No.", "Check the site's Path."}},
        {"one cause at three sites, in the run's order",
         {{"C", refused + portHint}, {"A", refused + portHint}, {"B", refused + portHint}},
         {"A: Error: An error occured accessing FTP", "B: Error: An error occured accessing FTP",
          "C: Error: An error occured accessing FTP", "At every site: Couldn't connect to server",
          "Check the server and port in the site editor."}},
        {"a cause after each site's own name",
         {{"A", "Error: The password of the site 'A' " + store + "Add it.\n"},
          {"B", "Error: The password of the site 'B' " + store + "Add it.\n"}},
         {"A: Error: The password of the site 'A' could not be read from the secret store",
          "B: Error: The password of the site 'B' could not be read from the secret store",
          "At every site: Cannot autolaunch D-Bus without X11 $DISPLAY", "Add it."}},
        {"hints that differ stand on their sites' lines",
         {{"A", "Error: One : 530 Login incorrect.\nCheck the password.\n"},
          {"B", "Error: Two : 550 No such file.\nCheck the Path.\n"}},
         {"A: Error: One : 530 Login incorrect. -- Check the password.", "B: Error: Two : 550 No such file. -- Check the Path."}},
        {"a site without a hint among them",
         {{"A", "Error: One : 530 Login incorrect.\nCheck the password.\n"}, {"B", "Error: Two : 421 Bye.\n"}},
         {"A: Error: One : 530 Login incorrect. -- Check the password.", "B: Error: Two : 421 Bye."}},
        {"the run's own line said twice, once; CR LF ends",
         {{"", "Error: Unable to get current Ormiva version : 404\r\n"},
          {"", "Error: Unable to get current Ormiva version : 404\r\n"}},
         {"Error: Unable to get current Ormiva version : 404"}},
        {"a site with two errors keeps both whole",
         {{"A", "Error: Upload failed : x: gone\n"}, {"A", "Error: Rollback failed : y: gone\n"}},
         {"A: Error: Upload failed : x: gone", "A: Error: Rollback failed : y: gone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new report for each case, since added texts pile up in it.
        QuietReport report;
        for (const auto& [site, text] : c.added)
            report.add(site, text);
        // The order names three sites in every case. Those without an error give no line, and text
        // added under the empty name is still reported although the order does not list it.
        EXPECT_EQ(report.lines({"A", "B", "C"}), c.lines);
    }
}

} // namespace
