/*
 * Turns the options into a command line for the Python server script and starts it. The home
 * folder is created first because the server gets it as its root.
 */
#include "tests/support/FtpServer.h"

FtpServer::FtpServer()
    : FtpServer(Options{})
{
}

FtpServer::FtpServer(Options options)
    : m_options(std::move(options))
    , m_home(m_dir.path() / "home")
{
    std::filesystem::create_directories(m_home);
    std::vector<std::string> argv{"/usr/bin/python3", testSupportDir() + "/ftp_server.py",
                                  "--root", m_home.string(), "--user", m_options.user,
                                  "--password", m_options.password,
                                  "--idle-timeout", std::to_string(m_options.idleTimeoutSeconds)};
    if (m_options.address != "127.0.0.1") {
        argv.push_back("--address");
        argv.push_back(m_options.address);
    }
    if (m_options.readOnly)
        argv.push_back("--read-only");
    // The log lies beside the home folder, not in it, so it doesn't show up in the user's
    // listings.
    if (m_options.protocolLog) {
        argv.push_back("--log");
        argv.push_back(logPath().string());
    }
    m_process = std::make_unique<ServerProcess>(argv);
}
