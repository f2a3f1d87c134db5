#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A cabinet written byte by byte by the tests, its files stored without compression, for the
// cases no cabinet tool produces: names in a single-byte code page, names of any bytes, and a
// cabinet that claims to go on in a next one.
class StoredCabinet
{
public:
    struct Entry
    {
        std::string name; // stored bytes, no terminator
        std::string data;
        bool utf8Name = false;
    };

    void add(std::string name, std::string data, bool utf8Name = false);
    // Marks the cabinet as one of a set with a next cabinet; its last file then continues there.
    void continueIntoNext() { m_continues = true; }
    void write(const std::filesystem::path& path) const;

private:
    std::vector<Entry> m_entries;
    bool m_continues = false;
};
