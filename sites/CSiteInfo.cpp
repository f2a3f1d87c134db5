/*
 * Fills a site record from the basic login values, leaving the other fields at their defaults, and
 * wipes the password when the record is destroyed.
 */
#include "sites/CSiteInfo.h"

#include <utility>

#include "base/SecretWipe.h"

CSiteInfo::CSiteInfo(std::string name, std::string server, int port, int passive, std::string user,
                     std::string password, std::string path)
    : m_strName(std::move(name)),
      m_strServer(std::move(server)),
      m_nPort(port),
      m_bPassive(passive),
      m_strUser(std::move(user)),
      m_strPassword(std::move(password)),
      m_strPath(std::move(path))
{
}

CSiteInfo::~CSiteInfo()
{
    wipeSecret(m_strPassword);
}
