#pragma once

#include <string>

#include "cli/CommandArguments.h"

// A command's forms, as its usage line gives them; orElse starts each further form's line.
std::string commandForms(const std::string& program, CommandArguments::Command command, const std::string& orElse);
