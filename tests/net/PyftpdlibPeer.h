#pragma once

#include "tests/net/FtpPeer.h"
#include "tests/support/FtpServer.h"

// The pyftpdlib fixture server; it stores text uploads with the local LF line ends.
class PyftpdlibPeer : public FtpPeer
{
public:
    explicit PyftpdlibPeer(FtpServer::Options options = {});

    int port() const override { return m_server.port(); }
    std::string user() const override { return m_server.user(); }
    std::string password() const override { return m_server.password(); }
    std::filesystem::path home() const override { return m_server.home(); }
    std::string remoteHome() const override { return "/"; }
    void put(const std::string& relative, const std::string& bytes) override;
    void makeDir(const std::string& relative) override;
    std::string storedText(const std::string& crlfText) const override;
    std::string loginRefusal() const override { return "530 Authentication failed."; }
    std::string log() const override; // empty unless made with a protocol log

    FtpServer& server() { return m_server; }

private:
    FtpServer m_server;
};
