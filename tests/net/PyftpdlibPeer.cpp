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
    std::filesystem::create_directories(m_server.home() / relative);
}

std::string PyftpdlibPeer::storedText(const std::string& crlfText) const
{
    std::string stored;
    for (std::size_t i = 0; i < crlfText.size(); ++i) {
        if (crlfText[i] == '\r' && i + 1 < crlfText.size() && crlfText[i + 1] == '\n')
            continue;
        stored.push_back(crlfText[i]);
    }
    return stored;
}
