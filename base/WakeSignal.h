#pragma once

#include "base/UniqueFd.h"

// A signal one thread raises and another waits for, readable as a descriptor so that a wait on
// sockets (SocketWait, libcurl's poll) can include it: an eventfd. Raising twice before a drain
// counts once. Any thread may raise it; the one that waits drains it.
class WakeSignal
{
public:
    WakeSignal(); // raises LocalFileError when the system has no descriptor left
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    int fd() const { return m_fd.get(); }
    void raise() noexcept;
    // Takes back every raise so far; true when there was one.
    bool drain() noexcept;
    // Until raised or timeoutMs has passed (0: only looks); true when raised. Does not drain.
    bool wait(int timeoutMs) const noexcept;

private:
    UniqueFd m_fd;
};
