#pragma once

#include <string>

#include "cli/CommandArguments.h"

// The commands that write the site list (import, add, edit, remove): each reads the list, changes
// it and saves it as the window does, the passwords into the secret store. The exit status.
int runSiteListCommand(const std::string& program, const CommandArguments& arguments);
