/*
 * Listens on a Unix socket without ever accepting: the kernel completes connections into the
 * backlog, so a client connects and then waits for a reply in vain.
 */
#include "tests/sites/FakeSilentBus.h"

#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

FakeSilentBus::FakeSilentBus(std::string socketPath) : m_socketPath(std::move(socketPath))
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating NUL must fit too, so a path exactly as long as sun_path is rejected.
    if (m_socketPath.size() >= sizeof addr.sun_path)
        throw std::runtime_error("socket path too long: " + m_socketPath);
    std::memcpy(addr.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 16) != 0) {
        // A throwing constructor gets no destructor call, so the descriptor is closed here.
        if (m_fd >= 0)
            ::close(m_fd);
        throw std::runtime_error("cannot listen on " + m_socketPath);
    }
}

FakeSilentBus::~FakeSilentBus()
{
    ::close(m_fd);
    ::unlink(m_socketPath.c_str());
}

std::string FakeSilentBus::address() const
{
    return "unix:path=" + m_socketPath;
}
