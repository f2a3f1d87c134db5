#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/net/FtpPeer.h"
#include "tests/net/ThrowAwayUser.h"
#include "tests/support/TempDir.h"

// A real server that logs in a throw-away system user whose home lies in the server's own
// temporary folder (vsftpd, sshd): what such peers share.
class SystemUserPeer : public FtpPeer
{
public:
    std::string user() const override { return m_user->name(); }
    std::string password() const override { return m_user->password(); }
    std::filesystem::path home() const override { return m_user->home(); }
    std::string remoteHome() const override { return m_user->home().string(); }
    void put(const std::string& relative, const std::string& bytes) override;
    void makeDir(const std::string& relative) override;

protected:
    SystemUserPeer(); // makes the user
    const std::filesystem::path& folder() const { return m_dir.path(); } // the server's files
    const ThrowAwayUser& account() const { return *m_user; }

private:
    TempDir m_dir;
    std::unique_ptr<ThrowAwayUser> m_user;
};
