#pragma once

#include "cli/CommandArguments.h"

#include <string>

class CSiteArray;
class CSiteInfo;

// Whether the parsed command has the site names it needs (update and status --all or names, not
// both; verify, trust and rollback one; list none): the usage error, or empty.
std::string namesError(const CommandArguments& result);

// "#N": site N of the list, from 1.
bool isSiteNumber(const std::string& name);

// The site a NAME of the command line means: "#N" is site N of the list, anything else the first
// site of that name. Null when there is none.
CSiteInfo* namedSite(const CSiteArray& sites, const std::string& name);
