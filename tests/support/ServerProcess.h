#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A test peer in a child process of its own, on 127.0.0.1. The child prints "PORT <n>" once it
// listens; the server is stopped (its whole process group) when the object ends.
class ServerProcess
{
public:
    // argv[0] is the program; waits at most startSeconds for the port line, else throws.
    explicit ServerProcess(const std::vector<std::string>& argv, int startSeconds = 20);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    void stop();

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// Where the fixture scripts lie in the source tree.
std::string testSupportDir();
// The folder of real-world cabinets beside the project, or "" when it is absent.
std::string sharedCabinetDir();
// True under CI (CI=true), where a missing fixture or peer must fail a test instead of skipping it.
bool runningUnderCi();

// Declares dir, the shared cabinet folder. Without it the test is skipped, or fails under CI, so
// a missing fixture can never pass as green.
#define UPORMIVA_SHARED_CABINETS(dir)                                                                           \
    const std::string dir = sharedCabinetDir();                                                                 \
    if (dir.empty()) {                                                                                          \
        if (runningUnderCi())                                                                                   \
            FAIL() << "the shared cabinet fixtures (../shared/fixtures/cab beside the project) are missing";    \
        GTEST_SKIP() << "the shared cabinet fixtures (../shared/fixtures/cab beside the project) are absent";   \
    }
