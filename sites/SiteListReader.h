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
    // A site list of a thousand sites is some hundred kilobytes: a larger file is not a site list,
    // and reading it whole would only take memory.
    static constexpr std::size_t maxFileBytes = 4u * 1024 * 1024;

    explicit SiteListReader(std::string_view bytes);
    // text without the blanks (space, tab, CR, VT, FF) that the reader drops around names and values.
    static std::string_view trimmed(std::string_view text);

    // nullopt when the section or the key is missing; a key with an empty value gives "".
    std::optional<std::string> text(std::string_view section, std::string_view key) const;
    std::string text(std::string_view section, std::string_view key, const std::string& fallback) const;
    // fallback when the key is missing or empty, otherwise the number the value begins with
    // (0 when it begins with none).
    int integer(std::string_view section, std::string_view key, int fallback) const;
    // The key's whole line as it stands in the file, without its line end; nullopt as for text.
    std::optional<std::string> line(std::string_view section, std::string_view key) const;

    // Where a line lies in the bytes read: [begin, end), its line end (CR LF or LF) not included.
    struct Span
    {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    // The line the key's value is read from; nullopt as for text.
    std::optional<Span> lineSpan(std::string_view section, std::string_view key) const;
    // The section's last line that is not blank, before the next section begins: its header when
    // it holds nothing else. nullopt when there is no such section.
    std::optional<Span> lastLine(std::string_view section) const;

private:
    using Table = std::unordered_map<std::string, std::string>; // by lower-case key; the first line wins
    struct Section
    {
        Table values;
        Table lines; // the same lines, as they stand
        std::unordered_map<std::string, Span> spans; // and where they lie
        Span last;
    };

    void parseLine(std::string_view rawLine, std::size_t offset, Section*& current);
    template <typename Value>
    std::optional<Value> lookUp(std::unordered_map<std::string, Value> Section::*table, std::string_view section,
                                std::string_view key) const;

    std::vector<Section> m_sections;
    std::unordered_map<std::string, std::size_t> m_index; // lower-case name to the first such section
};
