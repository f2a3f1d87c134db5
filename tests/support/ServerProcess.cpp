/*
 * Starts a test server as a child in a process group of its own and learns its port from the first
 * line it prints. The constructor reads that line from a pipe until a deadline; if it is no port
 * line, the child is stopped and an exception thrown. stop() ends the whole group and sets the pid
 * to -1, so the destructor may call it again without effect. The free functions locate fixtures
 * and detect CI.
 */
#include "tests/support/ServerProcess.h"

#include <cstdlib>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

ServerProcess::ServerProcess(const std::vector<std::string>& argv, int startSeconds)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    args.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    // Parent and child both call setpgid, so the group exists whichever of them runs first; stop()
    // signals it by the child's pid.
    if (m_pid == 0) {
        ::setpgid(0, 0);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::setpgid(m_pid, m_pid);
    ::close(pipeFds[1]);

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(startSeconds);
    while (line.find('\n') == std::string::npos) {
        // Computed anew each round, so a line that arrives in pieces does not extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{pipeFds[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[256];
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    if (line.rfind("PORT ", 0) != 0) {
        stop();
        throw std::runtime_error("test server " + argv.front() + " did not start: " + line);
    }
    // "PORT 8080" gives 8080: the number starts after five characters.
    m_port = std::stoi(line.substr(5));
}

ServerProcess::~ServerProcess()
{
    stop();
}

void ServerProcess::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGTERM);
    // 100 rounds of 20 ms give the server about two seconds to end by itself before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            ::kill(-m_pid, SIGKILL); // anything the server left behind in its group
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

std::string testSupportDir()
{
    return UPORMIVA_TEST_SUPPORT_DIR;
}

std::string sharedCabinetDir()
{
    const std::filesystem::path dir = std::filesystem::path(UPORMIVA_SOURCE_DIR) / ".." / "shared" / "fixtures" / "cab";
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? std::filesystem::weakly_canonical(dir).string() : std::string();
}

bool runningUnderCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}
