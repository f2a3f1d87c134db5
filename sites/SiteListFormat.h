#pragma once

#include <memory>
#include <string>
#include <vector>

class CSiteInfo;

// The bytes of the site list file: eight CR LF lines per site, sections Site1, Site2, ... in list
// order, nothing else. Passwords live in the secret store; keptLines, when given, holds one entry
// per site: a line (without its line end) that its section keeps after the User line until the
// store has taken what it says, or nothing.
std::string formatSiteList(const std::vector<std::unique_ptr<CSiteInfo>>& sites,
                           const std::vector<std::string>& keptLines = {});
