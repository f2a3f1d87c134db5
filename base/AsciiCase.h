#pragma once

#include <string>
#include <string_view>

// Letter case in ASCII only, whatever the locale: the names, keys and protocol words compared
// with these are ASCII, and every other byte stays as it is.
char asciiLower(char c);
std::string asciiLower(std::string_view text);
bool sameIgnoringAsciiCase(std::string_view a, std::string_view b);
