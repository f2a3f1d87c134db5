/*
 * Forks, sets up the child's streams, folder and environment, and executes the program. running()
 * polls without blocking and, on finding the child ended, reaps it and stores how it ended; wait()
 * repeats that until a deadline. A negative m_status means not yet reaped, and only then may the
 * process id be signalled.
 */
#include "tests/cli/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/TempDir.h"

ChildProcess::ChildProcess(Options options)
    : m_options(std::move(options))
{
    std::filesystem::create_directories(m_options.outputDir);
    const std::string outPath = (m_options.outputDir / "out.txt").string();
    const std::string errPath = (m_options.outputDir / "err.txt").string();
    // These pointers lead into m_options.argv, so they are taken after the move into m_options.
    // execv needs the closing null.
    std::vector<char*> args;
    for (auto& a : m_options.argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    // Parent and child both call setpgid, so the group exists whichever of them runs first and a
    // kill of the whole group finds it.
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        ::setpgid(0, 0);
        const int out = m_options.out != nullptr ? ::fileno(m_options.out)
                                                 : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = m_options.in != nullptr ? ::fileno(m_options.in) : ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0)
            ::_exit(126);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // Comes after the output files are opened, so a relative outputDir counts from the test's
        // folder, while a relative program path counts from the new one.
        if (!m_options.workingDir.empty() && ::chdir(m_options.workingDir.c_str()) != 0)
            ::_exit(126);
        if (m_options.coreDumps) {
            rlimit core{};
            ::getrlimit(RLIMIT_CORE, &core);
            core.rlim_cur = core.rlim_max;
            ::setrlimit(RLIMIT_CORE, &core);
        }
        // Removal comes first, so a name both unset and given a value ends up set.
        for (const auto& name : m_options.unset)
            ::unsetenv(name.c_str());
        for (const auto& [name, value] : m_options.environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::setpgid(m_pid, m_pid);
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && m_status < 0) {
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void ChildProcess::signal(int signalNumber)
{
    // Once reaped, the id may belong to another process.
    if (m_pid > 0 && m_status < 0)
        ::kill(m_pid, signalNumber);
}

bool ChildProcess::running()
{
    if (m_status >= 0)
        return false;
    int status = 0;
    rusage usage{};
    if (::wait4(m_pid, &status, WNOHANG, &usage) != m_pid)
        return true;
    // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137. The child's own setup
    // failures show as 126, a failed execv as 127.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    m_dumpedCore = WIFSIGNALED(status) && WCOREDUMP(status);
    m_peakKib = usage.ru_maxrss;
    return false;
}

int ChildProcess::wait(int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-m_pid, SIGKILL);
            // m_status is still negative here, so the destructor reaps the killed child.
            throw std::runtime_error(m_options.argv.front() + " did not end; its errors: " + err());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

std::string ChildProcess::out() const
{
    return readFile(m_options.outputDir / "out.txt");
}

std::string ChildProcess::err() const
{
    return readFile(m_options.outputDir / "err.txt");
}

int runProgram(ChildProcess::Options options, int seconds)
{
    ChildProcess child(std::move(options));
    return child.wait(seconds);
}
