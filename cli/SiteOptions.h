#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/CommandArguments.h"

// The options that say what a site is (add, edit) and which key trust takes (--fingerprint), read
// as the rest of the arguments are: NAME VALUE or NAME=VALUE.

// Whether args[i] is one of them (i then on its last word); error set for a value that is wrong.
bool takeSiteOption(const std::vector<std::string>& args, std::size_t& i, CommandArguments& result, std::string& error);

// Each of them given belongs to the command (add --server ...): the usage error, or empty.
std::string siteOptionsError(const CommandArguments& result);
