/*
 * Checks the verdict on an album's page in two ways. The first test fetches each address over
 * loopback HTTP and hands the resulting PageAnswer to judgeAlbum, so redirects, the time limit and
 * the size cap take part in the outcome. The second fills in a PageAnswer by hand, without a
 * server, and varies only the body.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/PageFetch.h"
#include "tests/net/LoopbackPort.h"
#include "tests/support/HttpServer.h"
#include "update/AlbumCheck.h"

// How the album's page is judged, over a real HTTP server standing for the album host, and a
// second one standing for another host that a redirect leads to.
TEST(AlbumCheck, JudgesWhatTheAlbumHostAnswers)
{
    HttpServer host;
    HttpServer other;
    host.root(); // the made-up paths answer below
    // Nothing is expected to listen here: the port serves once as a redirect's target and once as
    // the page's own address, and both must give "nothing".
    const int closed = freeLoopbackPort();
    struct Case
    {
        const char* name;
        std::string url;
        bool broken;
        std::string status;
    };
    const Case cases[] = {
        {"a page", host.url("/__status/200"), false, "200"},
        {"not found is no breakage of ours", host.url("/__status/404"), false, "404"},
        {"a server error", host.url("/__status/500"), true, "500"},
        {"PHP's fatal error text", host.url("/__php_fatal"), true, "with a PHP error"},
        {"a redirect to another host that fails", host.url("/__redirect/" + other.url("/__status/502")), true, "502"},
        {"a redirect to another host that answers", host.url("/__redirect/" + other.url("/__status/200")), false, "200"},
        {"a redirect to nothing", host.url("/__redirect/http://127.0.0.1:" + std::to_string(closed) + "/"), true,
         "nothing"},
        {"a 2 MB page, read to 1 MB", host.url("/__big/2000000"), false, "200"},
        {"a hang", host.url("/__stall"), true, "nothing"},
        {"no server at all", "http://127.0.0.1:" + std::to_string(closed) + "/", true, "nothing"},
    };
    TransferLimits limits;
    limits.pageSeconds = 2; // the hang ends there
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PageAnswer answer = fetchPage(c.url, limits, {});
        const AlbumLook look = judgeAlbum(answer);
        // Checked apart from the status, since a number alone is no verdict: 404 passes, 500 is
        // broken.
        EXPECT_EQ(look.broken, c.broken);
        EXPECT_EQ(look.status, c.status);
        // Holds for failed answers too; the 2000000 byte page must be cut to the cap and still
        // pass as 200.
        EXPECT_LE(answer.body.size(), limits.pageBytes);
    }
}

TEST(AlbumCheck, APageHoldingAParseErrorIsBroken)
{
    const struct
    {
        std::string body;
        // "Parse error" without a line number is not enough, nor is "on line" in ordinary prose.
        bool broken;
    } cases[] = {
        {"<b>Parse error</b>:  syntax error, unexpected token \"{\" in <b>/a/view.php</b> on line <b>2</b>", true},
        {"Parse error somewhere, no line", false},
        {"PHP Fatal error:  Allowed memory size exhausted", true},
        {"<html>an album about errors on line</html>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        PageAnswer answer;
        // Answered with 200, so that only the body can make the page broken.
        answer.answered = true;
        answer.status = 200;
        answer.body = c.body;
        EXPECT_EQ(judgeAlbum(answer).broken, c.broken);
    }
}
