/*
 * Writes files and folders into the user's home as the test process, then hands them over, since
 * they would otherwise belong to root.
 */
#include "tests/net/SystemUserPeer.h"

// m_dir is declared before m_user, so the folder exists before the user is made and is removed
// after it.
SystemUserPeer::SystemUserPeer()
    : m_user(std::make_unique<ThrowAwayUser>(m_dir.path()))
{
}

void SystemUserPeer::put(const std::string& relative, const std::string& bytes)
{
    writeFile(home() / relative, bytes);
    m_user->handOver(relative);
}

void SystemUserPeer::makeDir(const std::string& relative)
{
    std::filesystem::create_directories(home() / relative);
    m_user->handOver(relative);
}
