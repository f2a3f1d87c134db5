#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Reads the site list file the way the program has always read it: sections in square brackets,
// "key=value" lines, names without regard to letter case, blanks around values removed, values
// cut after 4095 characters, CR LF or LF line ends. Any bytes at all give some (maybe empty) result.
class SiteListReader
{
public:
    static constexpr std::size_t maxValueLength = 4095;

    explicit SiteListReader(std::string_view bytes);
    // A missing or unreadable file reads as an empty one.
    static SiteListReader fromFile(const std::string& path);

    // nullopt when the section or the key is missing; a key with an empty value gives "".
    std::optional<std::string> text(std::string_view section, std::string_view key) const;
    std::string text(std::string_view section, std::string_view key, const std::string& fallback) const;
    // fallback when the key is missing or empty, otherwise the number the value begins with
    // (0 when it begins with none).
    int integer(std::string_view section, std::string_view key, int fallback) const;
    // The key's whole line as it stands in the file, without its line end; nullopt as for text.
    std::optional<std::string> line(std::string_view section, std::string_view key) const;

private:
    using Table = std::unordered_map<std::string, std::string>; // by lower-case key; the first line wins
    struct Section
    {
        Table values;
        Table lines; // the same lines, as they stand
    };

    void parseLine(std::string_view rawLine, Section*& current);
    std::optional<std::string> lookUp(Table Section::*table, std::string_view section, std::string_view key) const;

    std::vector<Section> m_sections;
    std::unordered_map<std::string, std::size_t> m_index; // lower-case name to the first such section
};
