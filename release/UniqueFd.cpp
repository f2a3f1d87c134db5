#include "release/UniqueFd.h"

#include <utility>

#include <unistd.h>

UniqueFd::UniqueFd(int fd)
    : m_fd(fd)
{
}

UniqueFd::~UniqueFd()
{
    close();
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

int UniqueFd::close()
{
    if (m_fd < 0)
        return 0;
    // Closed once whatever the answer: retrying a failed close on Linux may close another file.
    return ::close(std::exchange(m_fd, -1));
}
