#include "sites/SiteListFormat.h"

#include "sites/CSiteInfo.h"

#include <cstddef>

std::string formatSiteList(const std::vector<std::unique_ptr<CSiteInfo>>& sites,
                           const std::vector<std::string>& keptLines)
{
    // The file is written in binary, so every line end is spelled out as CR LF here.
    static constexpr const char* eol = "\r\n";
    std::string out;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const CSiteInfo& site = *sites[i];
        out += "[Site" + std::to_string(i + 1) + "]" + eol;
        out += "Name=" + site.m_strName + eol;
        out += "Server=" + site.m_strServer + eol;
        out += "Port=" + std::to_string(site.m_nPort) + eol;
        out += std::string("Passive=") + (site.m_bPassive != 0 ? "1" : "0") + eol;
        out += "User=" + site.m_strUser + eol;
        if (i < keptLines.size() && !keptLines[i].empty())
            out += keptLines[i] + eol;
        out += "Path=" + site.m_strPath + eol;
        out += eol;
    }
    return out;
}
