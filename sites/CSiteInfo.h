#pragma once

#include <string>

// One site: where an Ormiva installation lives and how to log in there.
class CSiteInfo
{
public:
    CSiteInfo() = default;
    CSiteInfo(std::string name, std::string server, int port, int passive, std::string user,
              std::string password, std::string path);
    virtual ~CSiteInfo();

    std::string m_strName;
    std::string m_strServer;
    int m_nPort = 21;
    int m_bPassive = 1;
    std::string m_strUser;
    std::string m_strPassword;
    std::string m_strPath;
    // Not in the site list: a netrc file that libcurl takes this site's password from, set by
    // the command line for a site whose password neither the list nor the secret store gives.
    std::string m_netrcFile;
};
