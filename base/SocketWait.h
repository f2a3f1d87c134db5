#pragma once

#include <sys/select.h>

// The sockets one wait watches, filled by whoever owns them (curl_multi_fdset), and the wait
// itself: the system's readiness wait, kept in this room with the other system calls.
class SocketWait
{
public:
    SocketWait();

    fd_set* readable() { return &m_read; }
    fd_set* writable() { return &m_write; }
    fd_set* failed() { return &m_error; }
    // The highest socket added so far; -1 for none.
    void noteMaxFd(int fd);
    // Adds a descriptor to wait for until it is readable (a WakeSignal); one past what select
    // can watch is left to the time-out.
    void watchReadable(int fd);

    // Until one of the sockets is ready or timeoutMs has passed; without a socket, the time alone.
    void wait(long timeoutMs);

private:
    fd_set m_read;
    fd_set m_write;
    fd_set m_error;
    int m_maxFd = -1;
};
