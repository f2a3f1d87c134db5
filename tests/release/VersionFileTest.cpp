#include <gtest/gtest.h>

#include <string>

#include "net/TransferSession.h"
#include "release/VersionFile.h"
#include "tests/support/HttpServer.h"

namespace {

// A server that sends a first line without end: the reader takes 4096 bytes of it, reads no more
// than 64 KiB and is done. Should it read on, its wait hook gives up after some twenty seconds
// and the test fails on the raised failure instead of hanging.
TEST(VersionFileTest, AnEndlessLineIsCutAndReadingStops)
{
    HttpServer::Options options;
    options.chunk = 1024;
    options.delaySeconds = 0.002;
    HttpServer server(options);
    TransferSession session;
    int hookCalls = 0;
    session.setWaitHook([&](bool) { return ++hookCalls > 400 ? WaitAnswer::Abandon : WaitAnswer::GoOn; });

    const auto file = session.FetchUrl(server.url("/__endless"), TransferSession::FetchReload);
    const std::optional<VersionLine> line = readVersionLine(*file);

    ASSERT_TRUE(line);
    EXPECT_TRUE(line->cut);
    EXPECT_EQ(line->text, std::string(4096, 'x'));
    EXPECT_LE(hookCalls, 400) << "reading went on past the limit";
}

} // namespace
