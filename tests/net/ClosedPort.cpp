/*
 * Leaves the port at zero so that bind lets the kernel pick a free one, then learns the choice
 * through getsockname.
 */
#include "tests/net/ClosedPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>

ClosedPort::ClosedPort()
    : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The checks run left to right, so bind is tried only on a valid socket.
    if (!m_socket.valid() || ::bind(m_socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no port to hold on 127.0.0.1");
    m_port = ntohs(address.sin_port);
}
