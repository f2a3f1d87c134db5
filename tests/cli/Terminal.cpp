/*
 * Opens a pseudo-terminal pair and holds both ends: the program under test uses the slave as a
 * stdio stream, the test reads and writes the master. The constructor sets raw mode and size
 * before anyone can write. Reading flushes the stream first, then drains the master until it falls
 * quiet.
 */
#include "tests/cli/Terminal.h"

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

Terminal::Terminal(unsigned short columns)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const int slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
    if (slave < 0)
        throw std::runtime_error("no pseudo-terminal");
    termios mode{};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode); // what is written arrives byte for byte
    ::tcsetattr(slave, TCSANOW, &mode);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    ::ioctl(slave, TIOCSWINSZ, &size);
    // The stream owns the descriptor from here on, so closing the stream closes the slave too.
    m_slave.reset(::fdopen(slave, "r+"));
}

Terminal::~Terminal()
{
    m_slave.reset();
    ::close(m_master);
}

std::string Terminal::screen()
{
    std::fflush(m_slave.get());
    std::string text;
    for (;;) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            return text;
        char buffer[1024];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string Terminal::screenUntil(const std::string& text)
{
    std::string shown;
    for (int i = 0; i < 100 && shown.find(text) == std::string::npos; ++i)
        shown += screen();
    return shown;
}

void Terminal::type(const std::string& keys)
{
    std::string_view left = keys;
    // write may take only part of the keys, so the loop goes on with the rest.
    while (!left.empty()) {
        const ssize_t written = ::write(m_master, left.data(), left.size());
        if (written <= 0)
            throw std::runtime_error("the terminal took no keys");
        left.remove_prefix(static_cast<std::size_t>(written));
    }
}
