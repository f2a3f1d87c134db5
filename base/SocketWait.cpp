#include "base/SocketWait.h"

#include <algorithm>

SocketWait::SocketWait()
{
    FD_ZERO(&m_read);
    FD_ZERO(&m_write);
    FD_ZERO(&m_error);
}

void SocketWait::noteMaxFd(int fd)
{
    m_maxFd = std::max(m_maxFd, fd);
}

void SocketWait::watchReadable(int fd)
{
    // select cannot watch a descriptor past FD_SETSIZE: the wait's time-out stands in for it.
    if (fd < 0 || fd >= FD_SETSIZE)
        return;
    FD_SET(fd, &m_read);
    noteMaxFd(fd);
}

void SocketWait::wait(long timeoutMs)
{
    if (timeoutMs <= 0)
        return;
    timeval timeout{timeoutMs / 1000, static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
    const bool any = m_maxFd >= 0;
    select(m_maxFd + 1, any ? &m_read : nullptr, any ? &m_write : nullptr, any ? &m_error : nullptr, &timeout);
}
