#pragma once

#include <cstdint>
#include <string>

// The decimal number after the last "." of a version text: leading white space skipped, an
// optional sign, digits up to the first other character; 0 when there is no "." or no digit.
// Saturates at the limits of int32_t.
std::int32_t buildNumberOf(const std::string& versionText);
