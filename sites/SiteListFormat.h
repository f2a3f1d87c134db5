#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CSiteInfo;

// A text key that later versions added to a site's section (the numbers, Connections,
// HostConnections and SafeReplace, have their own rules in formatSiteList). Each is written only
// where it says more than its fallback (what an absent or empty key means, in any letter case), so
// a list that never used them keeps the form every older version wrote and reads.
struct AddedSiteKey
{
    const char* name;
    std::string CSiteInfo::*field;
    const char* fallback;
    bool trusted; // what the user has trusted once for the site (a pin, a host key)
};
// In the order they are written, after the Path line.
std::span<const AddedSiteKey> addedSiteKeys();

// The name of the n-th site's section, from 1: "Site1", "Site2", ...; it names the site's entry
// in the secret store too.
std::string siteSection(int n);

// The bytes of the site list file: eight CR LF lines per site, sections Site1, Site2, ... in list
// order, nothing else. Passwords live in the secret store; keptLines, when given, holds one entry
// per site: a line (without its line end) that its section keeps after the User line until the
// store has taken what it says, or nothing.
std::string formatSiteList(const std::vector<std::unique_ptr<CSiteInfo>>& sites,
                           const std::vector<std::string>& keptLines = {});

// bytes with one key of one section set to value, and every other byte as it was: the line the
// reader takes the key from is replaced by "key=value", or, where the section has none, the line
// goes after the section's last line, with that line's line end. bytes when there is no such
// section.
std::string withKeyLine(std::string_view bytes, std::string_view section, std::string_view key, std::string_view value);
