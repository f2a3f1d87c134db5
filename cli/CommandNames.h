#pragma once

#include "cli/CommandArguments.h"

#include <string>

// Whether the parsed command has the site names it needs (update and status --all or names, not
// both; verify, trust and rollback one; list none): the usage error, or empty.
std::string namesError(const CommandArguments& result);
