#pragma once

#include <memory>
#include <string>
#include <vector>

class CSiteInfo;

// The bytes of the site list file: eight CR LF lines per site, sections Site1, Site2, ... in list
// order, nothing else. Passwords never appear: they live in the secret store.
std::string formatSiteList(const std::vector<std::unique_ptr<CSiteInfo>>& sites);
