/*
 * Starts a Python FTP server with the options turned into command-line switches, and deals with it
 * afterwards through files in a shared temporary folder. The server's command log lies there and
 * is parsed anew at each call of commands(); held transfers show up as marker files that
 * heldUploads() counts, and release() creates the file "go" that lets them proceed. The served
 * folder is a separate subfolder, so log and markers do not appear among the user's files.
 */
#include "tests/support/ParallelFtpServer.h"

#include <fstream>
#include <sstream>

ParallelFtpServer::ParallelFtpServer()
    : ParallelFtpServer(Options{})
{
}

ParallelFtpServer::ParallelFtpServer(Options options)
    : m_options(std::move(options))
    , m_home(m_dir.path() / "home")
{
    std::filesystem::create_directories(m_home);
    std::filesystem::create_directories(m_dir.path() / "hold");
    std::vector<std::string> argv{"/usr/bin/python3", testSupportDir() + "/parallel_ftp_server.py", "--root",
                                  m_home.string(), "--log", (m_dir.path() / "commands.log").string()};
    // Both kinds of holding use the same folder, so either option passes it.
    if (m_options.holdUploads || m_options.holdListings)
        argv.insert(argv.end(), {"--hold-dir", (m_dir.path() / "hold").string()});
    if (m_options.holdListings)
        argv.push_back("--hold-listings");
    if (m_options.maxPerIp > 0)
        argv.insert(argv.end(), {"--max-per-ip", std::to_string(m_options.maxPerIp)});
    if (!m_options.shortText.empty())
        argv.insert(argv.end(), {"--short", m_options.shortText});
    if (m_options.noRenameOver)
        argv.push_back("--no-rename-over");
    if (!m_options.refuseRename.empty())
        argv.insert(argv.end(), {"--refuse-rename", m_options.refuseRename});
    if (m_options.noFileQueries)
        argv.push_back("--no-file-queries");
    if (m_options.dropStor > 0)
        argv.insert(argv.end(), {"--drop-stor", std::to_string(m_options.dropStor)});
    if (!m_options.inARow.empty())
        argv.insert(argv.end(), {"--in-a-row", m_options.inARow});
    m_process = std::make_unique<ServerProcess>(argv);
}

std::vector<ParallelFtpServer::Command> ParallelFtpServer::commands() const
{
    std::vector<Command> commands;
    std::ifstream in(m_dir.path() / "commands.log");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Command command;
        // "2 STOR img/my logo.png" gives connection 2, verb STOR and the whole rest as argument,
        // spaces included. A command without an argument leaves it empty.
        fields >> command.connection >> command.verb;
        std::getline(fields >> std::ws, command.argument);
        commands.push_back(command);
    }
    return commands;
}

int ParallelFtpServer::heldUploads() const
{
    int held = 0;
    // rfind at position 0 matches a prefix only, so the "go" file is not counted.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path() / "hold"))
        held += entry.path().filename().string().rfind("held-", 0) == 0 ? 1 : 0;
    return held;
}

void ParallelFtpServer::release()
{
    std::ofstream(m_dir.path() / "hold" / "go").put('\n');
}
