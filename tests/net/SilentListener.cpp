/*
 * Binds and listens on a loopback port but makes no accept call, so a client gets its connection
 * and then waits in vain for bytes. The constructor does all the work or throws; the destructor
 * closes the socket.
 */
#include "tests/net/SilentListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

SilentListener::SilentListener()
    : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
{
    if (m_fd < 0)
        throw std::runtime_error("socket failed");
    // The port stays 0 here, so the kernel picks a free one; getsockname below writes it back into
    // address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 8) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener()
{
    ::close(m_fd);
}
