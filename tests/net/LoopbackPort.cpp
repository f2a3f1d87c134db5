/*
 * Finds loopback ports and brings test servers up on them. startOnFreePort picks a port, launches
 * the server and hands over to waitUntilAccepting, which probes with acceptsConnections until a
 * connect succeeds or its tries run out; the exception it then throws is what leads to a new
 * attempt. Nothing reserves the port between the pick and the server's own bind.
 */
#include "tests/net/LoopbackPort.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

bool acceptsConnections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still zero, so the kernel picks one and getsockname reads it back.
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(address.sin_port);
}

void waitUntilAccepting(int port, const std::string& server)
{
    // 200 sleeps of 25 ms give the server about five seconds.
    for (int i = 0; i < 200 && !acceptsConnections(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!acceptsConnections(port))
        throw std::runtime_error(server + " did not start on port " + std::to_string(port));
}

std::unique_ptr<ServerProcess> startOnFreePort(const std::string& server, int& port,
                                               const std::function<std::unique_ptr<ServerProcess>()>& launch)
{
    for (int attempt = 1;; ++attempt) {
        port = freeLoopbackPort();
        // Runs after port is set, since launch reads it through the caller's variable. A failed
        // attempt's process is destroyed at the end of its round, before the next port is picked.
        auto process = launch();
        try {
            waitUntilAccepting(port, server);
            return process;
        } catch (const std::runtime_error&) {
            if (attempt == 3)
                throw;
        }
    }
}
