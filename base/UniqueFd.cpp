#include "base/UniqueFd.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

UniqueFd::~UniqueFd()
{
    close();
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1))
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
    const int fd = std::exchange(m_fd, -1);
    // Linux releases the descriptor even when close reports an error: never retry it.
    return ::close(fd) == 0 ? 0 : errno;
}

int UniqueFd::release()
{
    return std::exchange(m_fd, -1);
}
