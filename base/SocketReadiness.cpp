/*
 * Polls a socket and a wake descriptor once, a negative timeout counting as 0 instead of forever;
 * callers are told no outcome.
 */
#include "base/SocketReadiness.h"

#include <poll.h>
#include <sys/socket.h>

#include "base/WakeSignal.h"

void waitForSocket(int socket, bool writable, const WakeSignal* wake, int timeoutMs) noexcept
{
    pollfd watched[2] = {};
    nfds_t count = 0;
    // Entries fill from index 0: without a socket, wake takes the first.
    if (socket >= 0)
        watched[count++] = {socket, static_cast<short>(POLLIN | (writable ? POLLOUT : 0)), 0};
    if (wake != nullptr)
        watched[count++] = {wake->fd(), POLLIN, 0};
    ::poll(watched, count, timeoutMs < 0 ? 0 : timeoutMs);
}

void shutDownSocket(int socket) noexcept
{
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}
