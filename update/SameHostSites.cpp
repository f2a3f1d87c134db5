/*
 * Picks out the list's other sites that reach site's server and do not hold identity's fingerprint
 * yet.
 */
#include "update/SameHostSites.h"

#include "base/AsciiCase.h"
#include "sites/CSiteInfo.h"

std::vector<CSiteInfo*> sameHostSites(const std::vector<CSiteInfo*>& sites, const CSiteInfo& site,
                                      const PeerIdentity& identity)
{
    // A host key belongs to SSH, where the FTP encryption setting plays no part, so for one the
    // TLS test below holds for each site.
    const bool hostKey = identity.kind == PeerIdentity::Kind::HostKey;
    std::vector<CSiteInfo*> found;
    for (CSiteInfo* other : sites) {
        // A site of plain FTP never sees the certificate: it is not the server's TLS site.
        const bool tls = hostKey || asciiLower(other->m_encryption) != "none";
        const std::string& trusted = hostKey ? other->m_hostKey : other->m_tlsPin;
        if (other != &site && other->m_strServer == site.m_strServer && other->m_nPort == site.m_nPort
            && asciiLower(other->m_protocol) == asciiLower(site.m_protocol) && tls && trusted != identity.fingerprint)
            found.push_back(other);
    }
    return found;
}
