/*
 * Keeps the signal in an eventfd's counter: raise() adds one, wait() polls for a count above zero,
 * drain() reads it.
 */
#include "base/WakeSignal.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "base/LocalFileError.h"

WakeSignal::WakeSignal()
    : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (!m_fd.valid())
        throw LocalFileError("eventfd", errno);
}

void WakeSignal::raise() noexcept
{
    const std::uint64_t one = 1;
    // Non-blocking: a counter that is already up needs no second raise.
    [[maybe_unused]] const ssize_t written = ::write(m_fd.get(), &one, sizeof one);
}

bool WakeSignal::drain() noexcept
{
    // One read returns the whole count and resets it; at zero it fails at once instead of
    // blocking.
    std::uint64_t count = 0;
    return ::read(m_fd.get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

bool WakeSignal::wait(int timeoutMs) const noexcept
{
    pollfd watched{m_fd.get(), POLLIN, 0};
    int ready = 0;
    do {
        // poll would take a negative time as no limit at all, so it becomes 0.
        ready = ::poll(&watched, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (watched.revents & POLLIN) != 0;
}
