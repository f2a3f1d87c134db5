#include "sites/SiteListFormat.h"

#include "sites/CSiteInfo.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace {

// What an absent or empty key means, in any letter case (ASCII, as the reader compares names).
bool meansDefault(std::string_view value, std::string_view fallback)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return value.empty()
        || std::equal(value.begin(), value.end(), fallback.begin(), fallback.end(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

} // namespace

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
        // Keys of later versions go only where they say more than their defaults, so a list
        // that never used them keeps the form every older version wrote and reads.
        struct Added
        {
            const char* key;
            const std::string& value;
            const char* fallback; // what an absent or empty key means
        };
        const Added added[] = {{"Protocol=", site.m_protocol, "ftp"},
                               {"Encryption=", site.m_encryption, "none"},
                               {"TlsPin=", site.m_tlsPin, ""},
                               {"HostKey=", site.m_hostKey, ""}};
        for (const Added& a : added) {
            if (!meansDefault(a.value, a.fallback))
                out += a.key + a.value + eol;
        }
        if (site.m_connections != 4)
            out += "Connections=" + std::to_string(site.m_connections) + eol;
        if (site.m_safeReplace == 0)
            out += std::string("SafeReplace=0") + eol;
        out += eol;
    }
    return out;
}
