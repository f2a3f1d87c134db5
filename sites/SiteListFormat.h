#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CSiteInfo;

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
