/*
 * Compares two site records by the fields that decide the connection; the name, m_connections and
 * m_url may differ.
 */
#include "app/SiteFields.h"

bool reachedAlike(const CSiteInfo& a, const CSiteInfo& b)
{
    return a.m_strServer == b.m_strServer && a.m_nPort == b.m_nPort && a.m_bPassive == b.m_bPassive
        && a.m_strUser == b.m_strUser && a.m_strPassword == b.m_strPassword && a.m_strPath == b.m_strPath
        && a.m_protocol == b.m_protocol && a.m_encryption == b.m_encryption && a.m_tlsPin == b.m_tlsPin
        && a.m_hostKey == b.m_hostKey;
}
