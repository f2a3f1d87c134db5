#pragma once

#include <filesystem>
#include <map>
#include <string>

// Every file under a folder, by its path relative to the folder ("a/b/c.png"), with its bytes,
// but the release an update keeps: the kept names (".htupormiva-old-...") and their map. What
// the site serves is the same with or without them.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& folder);
// Every file under a folder, those of the kept release included.
std::map<std::string, std::string> everyFileUnder(const std::filesystem::path& folder);
// Whether a path relative to the site names a file of the kept release.
bool isOfTheKeptRelease(const std::string& path);
// Text with every CR removed: ASCII transfers may change line ends, never lines.
std::string withoutCarriageReturns(std::string text);
