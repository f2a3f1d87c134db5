#include "cli/LogFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LogFile::~LogFile()
{
    finish();
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string LogFile::open(const std::string& path)
{
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        return std::strerror(errno);
    // A file that was there keeps the mode it had; the log may name servers and users.
    if (::fchmod(m_fd, 0600) != 0) {
        const int why = errno;
        ::close(m_fd);
        m_fd = -1;
        return std::strerror(why);
    }
    return {};
}

void LogFile::append(const std::string& text)
{
    if (m_fd < 0)
        return;
    m_pending += text;
    std::size_t start = 0;
    for (std::size_t end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n', start)) {
        std::string line = m_pending.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        writeLine(line);
        start = end + 1;
    }
    m_pending.erase(0, start);
}

void LogFile::finish()
{
    if (m_pending.empty())
        return;
    std::string line;
    line.swap(m_pending);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    writeLine(line);
}

void LogFile::writeLine(const std::string& line)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    std::string text(stamp, length);
    text += line;
    text += '\n';
    // One write a line, so runs that share the file interleave whole lines.
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // a full disk loses the log, not the run
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}
