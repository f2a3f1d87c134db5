#pragma once

#include <string>

// Texts from servers and from the site list must not steer a terminal (retitle it, clear it, move
// the cursor): control bytes are shown as "?", but for line feed and tab when keepLineEnds.
std::string harmless(const std::string& text, bool keepLineEnds);
