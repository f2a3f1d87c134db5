#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

// A pyftpdlib server on 127.0.0.1 (or Options::address) with one user whose home is a fresh temporary folder.
class FtpServer
{
public:
    struct Options
    {
        std::string user = "user";
        std::string password = "secret";
        int idleTimeoutSeconds = 300;
        bool protocolLog = false; // keep every command and reply in logPath()
        bool readOnly = false;    // the user may list and read; every write is refused with 550
        std::string address = "127.0.0.1"; // another loopback address stands for another host
    };

    FtpServer();
    explicit FtpServer(Options options);

    int port() const { return m_process->port(); }
    const std::string& user() const { return m_options.user; }
    const std::string& password() const { return m_options.password; }
    const std::filesystem::path& home() const { return m_home; } // the user's "/"
    std::filesystem::path logPath() const { return m_dir / "ftp.log"; }
    void stop() { m_process->stop(); }

private:
    Options m_options;
    TempDir m_dir;
    std::filesystem::path m_home;
    std::unique_ptr<ServerProcess> m_process;
};
