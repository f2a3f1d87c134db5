#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// A program run by a test in a process group of its own, its standard output and error going to
// files. A child still running at the end is killed with its group.
class ChildProcess
{
public:
    struct Options
    {
        std::vector<std::string> argv;                  // argv[0]: the program's path
        std::map<std::string, std::string> environment; // set on top of the test's own
        std::vector<std::string> unset;                 // taken out of the environment
        std::filesystem::path outputDir;                // receives out.txt and err.txt
        std::FILE* out = nullptr;                       // standard output instead of out.txt (a terminal)
        std::FILE* in = nullptr;                        // standard input instead of /dev/null (a terminal)
        std::filesystem::path workingDir{};             // its current folder; empty: the test's own
        bool coreDumps = false;                         // core file limit raised as far as it goes
    };

    explicit ChildProcess(Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int signalNumber); // to the child alone, not its group
    // The exit status, or 128 + the signal that ended it. Throws when the child has not ended
    // after seconds (it is killed then), so a hang fails the test instead of stalling it.
    int wait(int seconds = 240);
    bool running();
    pid_t pid() const { return m_pid; } // also the id of its process group

    std::string out() const;
    std::string err() const;
    // Once it has ended: the signal that ended it (0 when it exited), and the most memory it
    // held at any time (its peak resident set, in KiB).
    int endingSignal() const { return m_signal; }
    bool dumpedCore() const { return m_dumpedCore; } // the kernel says it wrote a core
    long peakMemoryKib() const { return m_peakKib; }

private:
    Options m_options;
    pid_t m_pid = -1;
    int m_status = -1;
    int m_signal = 0;
    bool m_dumpedCore = false;
    long m_peakKib = 0;
};

// Runs a program to its end and gives its exit status; output as for ChildProcess.
int runProgram(ChildProcess::Options options, int seconds = 240);
