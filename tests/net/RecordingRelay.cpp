/*
 * Accepts clients on a loopback port, opens one connection to the server for each, and copies
 * bytes both ways while keeping those from the clients. One background thread, started by the
 * constructor and joined by the destructor, does all the socket work in a poll loop. The test's
 * thread shares only the stop flag and the server port, both atomic, and the recorded bytes, which
 * m_mutex guards.
 */
#include "tests/net/RecordingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

} // namespace

RecordingRelay::RecordingRelay(int serverPort)
    : m_serverPort(serverPort)
    , m_listener(::socket(AF_INET, SOCK_STREAM, 0))
{
    // Port 0 lets the kernel choose; getsockname below reads the choice back.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 8) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // A constructor that throws runs no destructor, so the listener is closed here.
        if (m_listener >= 0)
            ::close(m_listener);
        throw std::runtime_error("the relay cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    // Started last: the socket already listens and m_port is set, so a client can connect as soon
    // as the constructor returns.
    m_thread = std::thread([this] { relay(); });
}

RecordingRelay::~RecordingRelay()
{
    m_stop = true;
    // The thread polls the listener until it ends, so the join has to come before the close.
    m_thread.join();
    ::close(m_listener);
}

std::string RecordingRelay::sent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

void RecordingRelay::relay()
{
    struct Pair
    {
        int client;
        int server;
    };
    std::vector<Pair> pairs;
    // Checks for the stop every tenth of a second, so the relay ends with its test.
    while (!m_stop) {
        // Slot 0 is the listener; pair i has its client at 1 + 2i and its server at 2 + 2i, so
        // pair 1 sits in slots 3 and 4.
        std::vector<pollfd> polls{{m_listener, POLLIN, 0}};
        for (const Pair& p : pairs) {
            polls.push_back({p.client, POLLIN, 0});
            polls.push_back({p.server, POLLIN, 0});
        }
        if (::poll(polls.data(), polls.size(), 100) <= 0)
            continue;
        if (polls[0].revents & POLLIN) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in target = loopback(m_serverPort);
            if (client >= 0 && server >= 0
                && ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
                pairs.push_back({client, server});
            } else {
                ::close(client);
                ::close(server);
            }
        }
        std::vector<Pair> open;
        // Counts only the pairs that were polled: with two pairs, five slots give (5 - 1) / 2 = 2,
        // and a pair accepted just above has index 2 and no slot.
        for (std::size_t i = 0; i < (polls.size() - 1) / 2; ++i) {
            const Pair p = pairs[i];
            bool ended = false;
            for (const bool fromClient : {true, false}) {
                const pollfd& poll = polls[1 + 2 * i + (fromClient ? 0 : 1)];
                if (ended || !(poll.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[16384];
                const ssize_t n = ::read(poll.fd, buffer, sizeof buffer);
                // Zero is an orderly close, a negative value an error; either one ends both
                // directions of the pair.
                if (n <= 0) {
                    ended = true;
                    continue;
                }
                if (fromClient) {
                    // Recorded before it is passed on, so once the server has answered a command,
                    // sent() already holds it.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_sent.append(buffer, static_cast<std::size_t>(n));
                }
                // MSG_NOSIGNAL makes a write to a closed connection return an error instead of
                // raising SIGPIPE, which would end the test program.
                if (::send(fromClient ? p.server : p.client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    ended = true;
            }
            if (ended) {
                ::close(p.client);
                ::close(p.server);
            } else {
                open.push_back(p);
            }
        }
        // Connections accepted in this round were not polled yet and stay as they are.
        open.insert(open.end(), pairs.begin() + static_cast<std::ptrdiff_t>((polls.size() - 1) / 2), pairs.end());
        pairs = std::move(open);
    }
    for (const Pair& p : pairs) {
        ::close(p.client);
        ::close(p.server);
    }
}
