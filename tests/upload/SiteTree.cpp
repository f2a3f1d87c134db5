/*
 * Reads a site folder on disk into a map from relative path to bytes, so tests can compare whole
 * trees. filesUnder takes what everyFileUnder read and drops the paths that isOfTheKeptRelease
 * recognises.
 */
#include "tests/upload/SiteTree.h"

#include <algorithm>

#include "tests/support/TempDir.h"
#include "upload/PreviousRelease.h"
#include "upload/ReplacementNames.h"

std::map<std::string, std::string> everyFileUnder(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    // A missing folder counts as empty; the iterator below would throw on it.
    if (!std::filesystem::exists(folder))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).generic_string()] = readFile(entry.path());
    return files;
}

bool isOfTheKeptRelease(const std::string& path)
{
    // Only the last part is judged, so a kept name counts at any depth.
    const std::size_t slash = path.rfind('/');
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    return leaf == kPreviousName || isKeptName(leaf);
}

std::map<std::string, std::string> filesUnder(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files = everyFileUnder(folder);
    std::erase_if(files, [](const auto& file) { return isOfTheKeptRelease(file.first); });
    return files;
}

std::string withoutCarriageReturns(std::string text)
{
    // std::remove only moves the other characters forward; erase then cuts the leftover tail.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}
