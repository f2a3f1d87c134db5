/*
 * Collects files in memory and has gcab pack them. Writing lays them out in a temporary folder,
 * runs gcab there as a child process and waits for it, so the folder outlives the packing.
 */
#include "tests/support/GcabCabinet.h"

#include <cerrno>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TempDir.h"

void GcabCabinet::add(std::string relativePath, std::string data)
{
    m_files.emplace_back(std::move(relativePath), std::move(data));
}

void GcabCabinet::write(const std::filesystem::path& cabinet, bool compress) const
{
    TempDir staging;
    std::vector<std::string> args{"gcab", "-c"};
    if (compress)
        args.push_back("-z");
    // Made absolute because the child changes to the staging folder, where a relative path would
    // point elsewhere.
    args.push_back(std::filesystem::absolute(cabinet).string());
    for (const auto& [name, data] : m_files) {
        writeFile(staging / name, data);
        args.push_back(name);
    }
    // These point into the strings of args, so args must not change from here on.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (chdir(staging.str().c_str()) != 0)
            _exit(126);
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers and stream buffers the child copied from the test process.
        _exit(127);
    }
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("gcab failed to write " + cabinet.string());
}
