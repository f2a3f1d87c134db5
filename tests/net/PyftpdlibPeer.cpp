/*
 * Passes the FtpPeer calls on to the one FtpServer it owns, and places files and folders straight
 * on disk under that server's home, without an FTP session.
 */
#include "tests/net/PyftpdlibPeer.h"

PyftpdlibPeer::PyftpdlibPeer(FtpServer::Options options)
    : m_server(std::move(options))
{
}

void PyftpdlibPeer::put(const std::string& relative, const std::string& bytes)
{
    writeFile(m_server.home() / relative, bytes);
}

void PyftpdlibPeer::makeDir(const std::string& relative)
{
    // Creates missing parents too; a folder that already exists is no error.
    std::filesystem::create_directories(m_server.home() / relative);
}

std::string PyftpdlibPeer::storedText(const std::string& crlfText) const
{
    return lfText(crlfText);
}

std::string PyftpdlibPeer::log() const
{
    return std::filesystem::exists(m_server.logPath()) ? readFile(m_server.logPath()) : std::string();
}
