#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

// A pyftpdlib server on 127.0.0.1 that serves each connection in a thread of its own and keeps
// a log of every command by connection (parallel_ftp_server.py), with one user whose home is a
// fresh temporary folder. Options make it hold uploads, refuse connections or misbehave.
class ParallelFtpServer
{
public:
    struct Options
    {
        bool holdUploads = false; // each STOR waits for release()
        int maxPerIp = 0;         // more connections at once are refused with 421
        std::string shortText;    // a received file that holds it is cut to half
        bool noRenameOver = false;
        std::string refuseRename; // "RNFR" or "RNTO": every one is refused
        int dropStor = 0;         // the n-th STOR drops its control connection
        bool noFileQueries = false; // no MLST, MLSD or SIZE, and NLST of a file always 550
        bool holdListings = false;  // each listing made once a file has arrived waits for release()
        // Commands that arrive together: "reverse", "refuse-second" or "first-only" (see
        // parallel_ftp_server.py --in-a-row).
        std::string inARow;
    };

    struct Command
    {
        int connection;
        std::string verb;
        std::string argument;
    };

    ParallelFtpServer();
    explicit ParallelFtpServer(Options options);

    int port() const { return m_process->port(); }
    std::string user() const { return "user"; }
    std::string password() const { return "secret"; }
    const std::filesystem::path& home() const { return m_home; } // the user's "/"
    std::vector<Command> commands() const;                        // in the order the server took them
    int heldUploads() const;                                      // STORs (and listings) held so far
    void release();                                               // lets every held STOR go, and later ones
    void stop() { m_process->stop(); }

private:
    Options m_options;
    TempDir m_dir;
    std::filesystem::path m_home;
    std::unique_ptr<ServerProcess> m_process;
};
