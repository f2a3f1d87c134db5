/*
 * Fetches addresses through TransferSession::FetchUrl from a local HttpServer and checks the bytes
 * or lines read back, the request headers and the failures raised as TransferError. When a failure
 * comes matters as much as its code: a bad status, a refused connection and a server that never
 * answers raise from FetchUrl itself, while a body that stops halfway raises from a later read.
 * Data flows from the server in small pieces, so the readers have to join and split it correctly
 * wherever the pieces end.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/TransferError.h"
#include "net/TransferSession.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TestBytes.h"

namespace {

// ReadBlock signals the end by returning 0, and a shorter block than asked for is normal. The
// guard turns a reader that never ends into a failed test, where an open loop would hang.
std::string readAll(RemoteFile& file, std::size_t block)
{
    std::string body;
    std::vector<char> buffer(block);
    for (int guard = 0; guard < 1'000'000; ++guard) {
        const std::size_t n = file.ReadBlock(buffer.data(), buffer.size());
        if (n == 0)
            return body;
        EXPECT_LE(n, block);
        body.append(buffer.data(), n);
    }
    ADD_FAILURE() << "ReadBlock never reached the end";
    return body;
}

class HttpFetchTest : public ::testing::Test
{
protected:
    HttpServer::Options serverOptions()
    {
        HttpServer::Options options;
        options.chunk = 1000; // the body arrives in many small pieces
        return options;
    }

    // serverOptions() is called while the fixture's members are still being set up, so it must not
    // use any of them.
    HttpServer m_server{serverOptions()};
    TransferSession m_session;
};

TEST_F(HttpFetchTest, BodyInPiecesReadsBackExactly)
{
    // At 1000 bytes a piece this is 300 pieces, read in blocks of up to 1024, so block and piece
    // borders do not coincide.
    const std::string body = randomBytes(300'000, 7);
    writeFile(m_server.root() / "ormiva.cab", body);
    auto file = m_session.FetchUrl(m_server.url("/ormiva.cab"),
                                   TransferSession::FetchResynchronize | TransferSession::FetchTransferBinary);
    ASSERT_TRUE(file);
    EXPECT_EQ(readAll(*file, 1024), body);
    // With the body used up, a read of no bytes into no buffer returns 0 and does not raise.
    EXPECT_EQ(file->ReadBlock(nullptr, 0), 0u);
    file->Close();
    file->Close(); // a second close does nothing
}

TEST_F(HttpFetchTest, ReadLineDropsCarriageReturnsAndSplitsAtLineFeeds)
{
    const std::size_t limit = RemoteFile::kLineLimit;
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> lines;
        std::vector<bool> cut; // for each line: whether it was cut
    };
    // A line keeps at most limit bytes, counted after CRs are dropped. With limit / 2 letters and
    // limit CRs the raw line is over the limit, yet it is returned whole and not marked as cut.
    // With limit letters and a "w", the "w" is lost, the line is marked, and the next line still
    // starts right after the LF. An LF at the very end adds no empty line: "a\nb\n" is two lines.
    // Blanks at the end of a line are kept.
    const std::vector<Case> cases = {
        {"empty body gives no line", "", {}, {}},
        {"CR LF ends", "2.1.57  \r\nsecond\r\n", {"2.1.57  ", "second"}, {false, false}},
        {"LF ends", "a\nb\n", {"a", "b"}, {false, false}},
        {"last line without LF", "a\nlast", {"a", "last"}, {false, false}},
        {"lone CR inside a line is dropped", "x\ry\n", {"xy"}, {false}},
        {"blank lines still count", "\r\n\n", {"", ""}, {false, false}},
        {"a line as long as a line may be", std::string(limit, 'v') + "\r\nnext", {std::string(limit, 'v'), "next"},
         {false, false}},
        {"CRs do not count", std::string(limit / 2, 'v') + std::string(limit, '\r') + "\nnext",
         {std::string(limit / 2, 'v'), "next"}, {false, false}},
        {"one byte more is cut and the rest of it dropped", std::string(limit, 'v') + "w\nnext",
         {std::string(limit, 'v'), "next"}, {true, false}},
        {"a line longer than the read-ahead", std::string(100000, 'v') + "\nnext", {std::string(limit, 'v'), "next"},
         {true, false}},
        {"cut without a line end", "first\n" + std::string(limit + 1, 'v'), {"first", std::string(limit, 'v')},
         {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(m_server.root() / "version.txt", c.body);
        auto file = m_session.FetchUrl(m_server.url("/version.txt"),
                                       TransferSession::FetchReload | TransferSession::FetchTransferAscii);
        std::vector<std::string> lines;
        std::vector<bool> cut;
        // The old value shows that ReadLine empties its argument at the end of the body, even when
        // there was no line at all.
        std::string line = "stale";
        for (int guard = 0; guard < 100 && file->ReadLine(line); ++guard) {
            lines.push_back(line);
            // lastLineCut speaks of the line just read, so it has to be asked before the next
            // ReadLine.
            cut.push_back(file->lastLineCut());
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(cut, c.cut);
        EXPECT_EQ(line, "");
        EXPECT_FALSE(file->ReadLine(line)); // stays at the end
    }
}

TEST_F(HttpFetchTest, ErrorStatusesRaiseWithTheStatusText)
{
    // The text is "HTTP", the status and its reason phrase. For a redirect to a missing file the
    // status of the last response counts, so the code is 404 and not that of the redirect.
    struct Case {
        std::string path;
        long code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"/missing.txt", 404, "HTTP 404 Not Found"},
        {"/__status/403", 403, "HTTP 403 Forbidden"},
        {"/__status/500", 500, "HTTP 500 Internal Server Error"},
        {"/__redirect/gone.cab", 404, "HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            m_session.FetchUrl(m_server.url(c.path), TransferSession::FetchReload);
            ADD_FAILURE() << "no failure raised";
        } catch (const TransferError& e) {
            EXPECT_EQ(e.code(), c.code);
            // Filled beforehand so that a GetErrorMessage that writes nothing would be noticed.
            char buffer[600] = "Unknown error";
            EXPECT_TRUE(e.GetErrorMessage(buffer, sizeof buffer));
            EXPECT_EQ(std::string(buffer), c.text);
        }
    }
}

TEST_F(HttpFetchTest, RedirectIsFollowed)
{
    writeFile(m_server.root() / "ormiva" / "version.txt", "2.1.60\n");
    auto file = m_session.FetchUrl(m_server.url("/__redirect/ormiva/version.txt"), TransferSession::FetchReload);
    std::string line;
    ASSERT_TRUE(file->ReadLine(line));
    EXPECT_EQ(line, "2.1.60");
    // The target is requested exactly once: the redirect is followed without fetching the file
    // again.
    EXPECT_EQ(m_server.requestCount("/ormiva/version.txt"), 1);
}

TEST_F(HttpFetchTest, ReloadAsksPastEveryCacheAndNamesTheAgent)
{
    struct Case {
        unsigned flags;
        bool noCache;
    };
    // Reload must send both no-cache headers and resynchronize neither. The server returns the
    // request's headers as the body, so they can be searched here.
    for (const Case c : {Case{TransferSession::FetchReload | TransferSession::FetchTransferAscii, true},
                         Case{TransferSession::FetchResynchronize | TransferSession::FetchTransferBinary, false}}) {
        SCOPED_TRACE(c.flags);
        auto file = m_session.FetchUrl(m_server.url("/__headers"), c.flags);
        const std::string headers = readAll(*file, 4096);
        EXPECT_NE(headers.find(std::string("User-Agent: ") + TransferSession::kAgent), std::string::npos) << headers;
        EXPECT_EQ(headers.find("Cache-Control: no-cache") != std::string::npos, c.noCache) << headers;
        EXPECT_EQ(headers.find("Pragma: no-cache") != std::string::npos, c.noCache) << headers;
    }
    // rfind from position 0 is a prefix test; what follows the prefix in the agent name is left
    // open.
    EXPECT_EQ(std::string(TransferSession::kAgent).rfind("Ormiva Update utility 1.0 ", 0), 0u);
}

TEST_F(HttpFetchTest, UnreachableServerRaisesAtFetch)
{
    const std::string address = m_server.url("/version.txt");
    // Stopping the server after its address was taken leaves a port that refuses connections.
    m_server.stop();
    try {
        m_session.FetchUrl(address, TransferSession::FetchReload);
        ADD_FAILURE() << "no failure raised";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.code(), CURLE_COULDNT_CONNECT);
        EXPECT_FALSE(e.text().empty());
    }
}

TEST_F(HttpFetchTest, SilentServerEndsWithinTheLimits)
{
    TransferLimits limits;
    // Two seconds without data must end the fetch; no body has begun, so the failure comes from
    // FetchUrl.
    limits.lowSpeedSeconds = 2;
    TransferSession session(limits);
    try {
        session.FetchUrl(m_server.url("/__stall"), TransferSession::FetchReload);
        ADD_FAILURE() << "no failure raised";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.code(), CURLE_OPERATION_TIMEDOUT);
        EXPECT_FALSE(e.text().empty());
    }
}

} // namespace

namespace {

TEST(HttpStallTest, ABodyThatStopsComingRaisesInsteadOfEndingShort)
{
    TransferLimits limits;
    limits.lowSpeedSeconds = 2;
    HttpServer::Options options;
    options.chunk = 1000;
    // The silence is far longer than the two-second limit below, so the limit ends the transfer
    // and not the next piece.
    options.delaySeconds = 30; // one piece, then a long silence
    HttpServer server(options);
    writeFile(server.root() / "ormiva.cab", std::string(5000, 'c'));
    TransferSession session(limits);
    auto file = session.FetchUrl(server.url("/ormiva.cab"), TransferSession::FetchResynchronize);
    std::size_t total = 0;
    char buffer[1024];
    try {
        for (int guard = 0; guard < 100; ++guard) {
            const std::size_t n = file->ReadBlock(buffer, sizeof buffer);
            // A 0 here would look like a normal end, and a caller would take 1000 of 5000 bytes
            // for the whole file.
            ASSERT_NE(n, 0u) << "the body ended early without a failure";
            total += n;
        }
        ADD_FAILURE() << "no failure raised";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.code(), CURLE_OPERATION_TIMEDOUT);
    }
    // The piece that did arrive is handed out before the failure is raised.
    EXPECT_EQ(total, 1000u);
}

} // namespace
