#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the reader of a site list passes over in silence, worded for the person who wrote the
// list: a section that is not read (not named SiteN, or after the section where the list ends),
// a key not known, a number that reads otherwise than it looks (Passive=yes, Port=abc), a line
// without "=", a section header without "]". Each text begins with "path:line: ". The reading
// itself is not changed by any of this. The first 20 are given, then one "path: and N more".
std::vector<std::string> siteListWarnings(const std::string& path, std::string_view bytes);

// The warnings of the file at path, and one more when others than its owner may read a list
// that holds passwords (Password= lines); for a folder, or a file larger than a site list can be,
// that it is one. Nothing for a missing file.
std::vector<std::string> siteListFileWarnings(const std::string& path);
