#include "base/LocalProcesses.h"

#include "base/LocalFile.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <limits>
#include <sstream>

#include <sys/types.h>
#include <unistd.h>

namespace {

// Empty where it cannot be read: a process that ends while its files are read fails the read
// (ESRCH), which a stream would raise as an exception.
std::string readProcFile(const std::string& path)
{
    std::string text;
    if (readLocalFile(path, text, 64 * 1024) != 0)
        text.clear();
    return text;
}

} // namespace

std::string localMachineName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

long currentProcessId()
{
    return static_cast<long>(::getpid());
}

std::string currentBootId()
{
    std::string id;
    for (const char c : readProcFile("/proc/sys/kernel/random/boot_id")) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return id;
}

LocalProcess localProcess(long pid)
{
    LocalProcess process;
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return process;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return process;
    process.runs = true;
    // "pid (name) S ppid ...": the name may hold blanks and parentheses, so the fields count
    // from the last ")"; the state is field 3, the start field 22.
    const std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return process;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 3 && (field == "Z" || field == "X")) {
            process.runs = false;
            return process;
        }
        if (number == 22 && !field.empty() && field.size() <= 20
            && field.find_first_not_of("0123456789") == std::string::npos)
            process.started = std::stoull(field);
    }
    return process;
}
