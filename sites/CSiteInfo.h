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

    // How the site is reached, each text kept exactly as the site list holds it; the transfer
    // layer judges it at connect, so a value this build does not know is never lost on a save.
    std::string m_protocol = "ftp";   // "ftp" or "sftp"
    std::string m_encryption = "none"; // FTP only: "none", "explicit-if-available", "explicit", "implicit"
    std::string m_tlsPin;             // the trusted certificate's public key pin, "sha256//BASE64"
    std::string m_hostKey;            // the trusted SFTP host key, "SHA256:BASE64" as ssh-keygen -l shows it

    // How an update uploads: over up to this many connections at once (1 to 8 are used; a value
    // outside is kept as it stands and used as its nearest bound), and, unless 0, every file
    // under a temporary name of its own first, renamed over its target once all have arrived.
    int m_connections = 4;
    int m_safeReplace = 1;
    // How many connections at once the sites of one host (the server as written, with its port)
    // may hold together in a run; the smallest where its sites differ. 0: not set, so the largest
    // m_connections among the host's sites in the run. A value below 1 is kept as it stands and
    // used as 1.
    int m_hostConnections = 0;

    // The album's public address (http:// or https://), looked at before and after an update; a
    // site whose page breaks with the update gets its previous release back. Empty: not looked at.
    std::string m_url;

    // Not in the site list: a netrc file that libcurl takes this site's password from, set by
    // the command line for a site whose password neither the list nor the secret store gives.
    std::string m_netrcFile;
    // Not in the site list either: why the netrc file was not used for this site, where one was
    // there and the site needed it; for the hint after its error line.
    std::string m_netrcRefusal;
};
