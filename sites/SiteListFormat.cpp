/*
 * Builds the site list's text and changes single lines in it. formatSiteList writes the whole file
 * from the sites, taking the optional text keys from the table that addedSiteKeys() also hands to
 * other code. withKeyLine works on bytes that exist already and lets SiteListReader say where a
 * line lies, so that hand-made formatting around it survives.
 */
#include "sites/SiteListFormat.h"

#include "base/AsciiCase.h"
#include "sites/CSiteInfo.h"
#include "sites/SiteListReader.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace {

// What an absent or empty key means, in any letter case (ASCII, as the reader compares names).
bool meansDefault(std::string_view value, std::string_view fallback)
{
    // With the fallback "ftp", both "" and "FTP" are defaults; with the fallback "", only an empty
    // value is.
    return value.empty() || sameIgnoringAsciiCase(value, fallback);
}

// A row added here is both written by formatSiteList and known to the warnings about unknown keys.
constexpr AddedSiteKey kAddedSiteKeys[] = {
    {"Protocol", &CSiteInfo::m_protocol, "ftp", false},
    {"Encryption", &CSiteInfo::m_encryption, "none", false},
    {"TlsPin", &CSiteInfo::m_tlsPin, "", true},
    {"HostKey", &CSiteInfo::m_hostKey, "", true},
    {"Url", &CSiteInfo::m_url, "", false},
};

} // namespace

std::span<const AddedSiteKey> addedSiteKeys()
{
    return kAddedSiteKeys;
}

std::string formatSiteList(const std::vector<std::unique_ptr<CSiteInfo>>& sites,
                           const std::vector<std::string>& keptLines)
{
    // The file is written in binary, so every line end is spelled out as CR LF here.
    static constexpr const char* eol = "\r\n";
    std::string out;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const CSiteInfo& site = *sites[i];
        out += "[" + siteSection(static_cast<int>(i) + 1) + "]" + eol;
        out += "Name=" + site.m_strName + eol;
        out += "Server=" + site.m_strServer + eol;
        out += "Port=" + std::to_string(site.m_nPort) + eol;
        out += std::string("Passive=") + (site.m_bPassive != 0 ? "1" : "0") + eol;
        out += "User=" + site.m_strUser + eol;
        // keptLines goes by the same index as sites and may be shorter, or empty.
        if (i < keptLines.size() && !keptLines[i].empty())
            out += keptLines[i] + eol;
        out += "Path=" + site.m_strPath + eol;
        for (const AddedSiteKey& key : kAddedSiteKeys) {
            // The dot binds first: this is the site's member that key.field points to.
            const std::string& value = site.*key.field;
            if (!meansDefault(value, key.fallback))
                out += std::string(key.name) + "=" + value + eol;
        }
        // The numbers too are left out at their defaults, so a site that uses no added key and has
        // no kept line takes eight lines, the header and the blank one included.
        if (site.m_connections != 4)
            out += "Connections=" + std::to_string(site.m_connections) + eol;
        if (site.m_hostConnections != 0)
            out += "HostConnections=" + std::to_string(site.m_hostConnections) + eol;
        if (site.m_safeReplace == 0)
            out += std::string("SafeReplace=0") + eol;
        out += eol;
    }
    return out;
}

std::string withKeyLine(std::string_view bytes, std::string_view section, std::string_view key, std::string_view value)
{
    const SiteListReader reader(bytes);
    const std::string line = std::string(key) + "=" + std::string(value);
    // The span leaves out the line end, so the old CR LF or LF stays behind the new text.
    if (const auto span = reader.lineSpan(section, key))
        return std::string(bytes.substr(0, span->begin)) + line + std::string(bytes.substr(span->end));
    const auto last = reader.lastLine(section);
    if (!last)
        return std::string(bytes);
    // The new line ends the way the lines around it end; after a last line without any, CR LF.
    const std::string_view after = bytes.substr(last->end);
    // In "[Site1]\nPort=21\n" the last line ends before its "\n", so "\n" and the new line go in
    // there and the old "\n" then ends the new line. Blank lines that close the section stay after
    // it.
    const std::string_view eol = after.starts_with('\n') ? "\n" : "\r\n";
    return std::string(bytes.substr(0, last->end)) + std::string(eol) + line + std::string(after);
}

std::string siteSection(int n)
{
    return "Site" + std::to_string(n);
}
