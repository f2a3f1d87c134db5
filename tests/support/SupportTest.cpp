// The test peers themselves: if these fail, every network test after them would fail for the
// wrong reason.
#include <gtest/gtest.h>

#include "tests/support/FtpServer.h"
#include "tests/support/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
bool listening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}
} // namespace

TEST(TestPeers, FtpServerListensAndStops)
{
    FtpServer server;
    ASSERT_GT(server.port(), 0);
    EXPECT_TRUE(listening(server.port()));
    server.stop();
    EXPECT_FALSE(listening(server.port()));
}

TEST(TestPeers, HttpServerCountsRequests)
{
    HttpServer server;
    EXPECT_EQ(server.requestCount("/version.txt"), 0);
    EXPECT_TRUE(listening(server.port()));
}
