/*
 * Makes a real login user with useradd and chpasswd and deletes it again in the destructor.
 * canMake() is to be asked first, since the constructor needs root. What a test later puts into
 * the home belongs to root until handOver() passes it on. The helpers that run programs, read
 * their output and report a missing peer serve the other peers as well.
 */
#include "tests/net/ThrowAwayUser.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>
#include <unistd.h>

namespace {

std::string randomText(std::size_t count)
{
    // The easily confused l, I, O, 0 and 1 are left out. There is no colon or line break either,
    // which would upset the name:password line for chpasswd.
    static const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::string text;
    // sizeof counts the closing null, so 1 is taken off: 57 letters give indexes 0 to 56.
    for (std::size_t i = 0; i < count; ++i)
        text.push_back(letters[device() % (sizeof letters - 1)]);
    return text;
}

} // namespace

// Starts the program directly, without a shell, so arguments need no quoting. The input goes
// through a pipe, which is then closed so the program sees its end.
int runProgram(const std::vector<std::string>& argv, const std::string& input)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child must close its own copy of the write end too, or its standard input would never
    // end. execv returns only on failure; _exit then leaves with 127, as a shell does for an
    // unknown command, without running the parent's exit handlers or flushing its buffers twice.
    if (pid == 0) {
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the argument list by this null.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[0]);
    if (!input.empty() && ::write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        // the program's exit status tells
    }
    ::close(fds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal gives -1, so a caller's test against 0 catches that as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string outputOf(const std::string& commandLine)
{
    // The smart pointer closes the pipe if reading throws. On the normal path release() gives it
    // up first, so that pclose runs once and its status can be checked.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(commandLine.c_str(), "r"), &::pclose);
    if (!pipe)
        throw std::runtime_error("cannot run " + commandLine);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        output.append(buffer, n);
    if (::pclose(pipe.release()) != 0)
        throw std::runtime_error(commandLine + " failed");
    return output;
}

bool ThrowAwayUser::canMake(std::string& skipReason)
{
    if (::geteuid() == 0)
        return true;
    return unavailable(skipReason, "the real servers need a real login user, and only root may create one for the "
                                   "test: run the tests as root to include these cases");
}

bool unavailable(std::string& skipReason, std::string reason)
{
    // The reason is stored before CI is looked at, as the exception carries it too. Only the exact
    // value "true" counts: CI=1 still gives a skip.
    skipReason = std::move(reason);
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true")
        throw std::runtime_error(skipReason);
    return false;
}

ThrowAwayUser::ThrowAwayUser(const std::filesystem::path& folder)
    : m_name("upmv" + std::to_string(::getpid()) + randomText(4))
    , m_password(randomText(20))
{
    // The user's sessions must reach the home through the otherwise private folder.
    ::chmod(folder.c_str(), 0755);
    std::filesystem::create_directories(folder / "home");
    // canonical() needs an existing path, so the folder is made first; it gives an absolute path
    // without symbolic links.
    m_home = std::filesystem::canonical(folder / "home");
    // -M tells useradd not to create the home, which is there already.
    if (runProgram({"/usr/sbin/useradd", "-M", "-d", m_home.string(), "-s", "/bin/sh", m_name}) != 0)
        throw std::runtime_error("useradd " + m_name + " failed");
    if (runProgram({"/usr/sbin/chpasswd"}, m_name + ":" + m_password + "\n") != 0) {
        // The destructor does not run when a constructor throws, so the user is deleted here.
        runProgram({"/usr/sbin/userdel", m_name});
        throw std::runtime_error("chpasswd for " + m_name + " failed");
    }
    // The home was made by root; without this the user could not write in it.
    handOver("");
}

ThrowAwayUser::~ThrowAwayUser()
{
    runProgram({"/usr/sbin/userdel", m_name});
}

void ThrowAwayUser::handOver(const std::string& relative) const
{
    const passwd* account = ::getpwnam(m_name.c_str());
    if (account == nullptr)
        throw std::runtime_error("no such user " + m_name);
    std::filesystem::path path = m_home;
    if (::chown(path.c_str(), account->pw_uid, account->pw_gid) != 0)
        throw std::runtime_error("chown failed");
    // For "site/page.php" this changes the owner of site, then of site/page.php. Other entries in
    // those folders keep theirs.
    for (const auto& part : std::filesystem::path(relative)) {
        path /= part;
        if (::chown(path.c_str(), account->pw_uid, account->pw_gid) != 0)
            throw std::runtime_error("chown failed");
    }
}
