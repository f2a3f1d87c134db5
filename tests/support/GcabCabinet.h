#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// A cabinet made by Debian's gcab from files the test names, in the order added. Folders in a
// name are given with "/" and stored with backslashes, as cabinet tools store them.
class GcabCabinet
{
public:
    void add(std::string relativePath, std::string data);
    // compress: MSZIP (-z), else stored. Throws when gcab fails.
    void write(const std::filesystem::path& cabinet, bool compress = true) const;

    const std::vector<std::pair<std::string, std::string>>& files() const { return m_files; }

private:
    std::vector<std::pair<std::string, std::string>> m_files;
};
