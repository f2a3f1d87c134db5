#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/net/FtpPeer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

// Debian's vsftpd, run standalone on a free loopback port with a configuration of its own, for
// a throw-away system user whose home is a temporary folder. vsftpd stores text uploads as they
// arrive, so what lands on its disk is what went over the wire.
class VsftpdPeer : public FtpPeer
{
public:
    // A running server, or null with the reason why none can be had here.
    static std::unique_ptr<FtpPeer> start(std::string& skipReason);

    VsftpdPeer();
    ~VsftpdPeer() override;

    int port() const override { return m_port; }
    std::string user() const override { return m_user; }
    std::string password() const override { return m_password; }
    std::filesystem::path home() const override { return m_home; }
    std::string remoteHome() const override { return m_home.string(); }
    void put(const std::string& relative, const std::string& bytes) override;
    void makeDir(const std::string& relative) override;
    std::string storedText(const std::string& crlfText) const override { return crlfText; }
    std::string loginRefusal() const override { return "530 Login incorrect."; }

private:
    void handOver(const std::string& relative); // gives the new path and its folders to the user

    TempDir m_dir;
    std::filesystem::path m_home;
    std::string m_user;
    std::string m_password;
    bool m_userMade = false;
    int m_port = 0;
    std::unique_ptr<ServerProcess> m_process;
};
