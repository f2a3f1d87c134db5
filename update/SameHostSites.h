#pragma once

#include <vector>

#include "net/PeerIdentity.h"

class CSiteInfo;

// The sites of sites, site itself left out, that reach the same server, port and protocol as site
// (for a certificate: over TLS) and do not trust identity yet: a trust given to site is theirs
// too, so one answer serves every site of a host.
std::vector<CSiteInfo*> sameHostSites(const std::vector<CSiteInfo*>& sites, const CSiteInfo& site,
                                      const PeerIdentity& identity);
