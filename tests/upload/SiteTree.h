#pragma once

#include <filesystem>
#include <map>
#include <string>

// Every file under a folder, by its path relative to the folder ("a/b/c.png"), with its bytes.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& folder);
// Text with every CR removed: ASCII transfers may change line ends, never lines.
std::string withoutCarriageReturns(std::string text);
