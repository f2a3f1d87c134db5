#pragma once

#include "sites/CSiteInfo.h"

// The editor and the record carry the same seven fields under the same names, how the site is
// reached with what it trusts, the number of connections and the album's address.
template <typename From, typename To>
void copyFields(const From& from, To& to)
{
    to.m_strName = from.m_strName;
    to.m_strServer = from.m_strServer;
    to.m_nPort = from.m_nPort;
    to.m_bPassive = from.m_bPassive;
    to.m_strUser = from.m_strUser;
    to.m_strPassword = from.m_strPassword;
    to.m_strPath = from.m_strPath;
    to.m_protocol = from.m_protocol;
    to.m_encryption = from.m_encryption;
    to.m_tlsPin = from.m_tlsPin;
    to.m_hostKey = from.m_hostKey;
    to.m_connections = from.m_connections;
    to.m_url = from.m_url;
}

// Whether an edit changed how the site is reached: then what a check found no longer holds.
bool reachedAlike(const CSiteInfo& a, const CSiteInfo& b);
