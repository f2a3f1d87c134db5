/*
 * Turns the bytes of a site list into lookup tables once, in the constructor, and answers every
 * later question from those tables. The constructor cuts the bytes at LF and hands each piece to
 * parseLine with its offset and the current section, which parseLine changes at a header. Section
 * and key names are folded to lower case both when stored and when looked up, so both sides must
 * go on using the same folding. The tables hold copies and offsets, so no lookup needs the bytes
 * again.
 */
#include "sites/SiteListReader.h"

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/AsciiCase.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// ASCII only: the names are ASCII, and any other byte must stay as it is whatever the locale.
std::string folded(std::string_view name)
{
    return asciiLower(name);
}

} // namespace

std::string_view SiteListReader::trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

SiteListReader::SiteListReader(std::string_view bytes)
{
    Section* current = nullptr; // lines before the first section belong to none
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const std::size_t end = bytes.find('\n', offset);
        // With npos as the length the rest of the bytes is taken, so a last line without LF is
        // parsed too.
        parseLine(bytes.substr(offset, end == std::string_view::npos ? end : end - offset), offset, current);
        if (end == std::string_view::npos)
            break;
        offset = end + 1;
    }
}

void SiteListReader::parseLine(std::string_view rawLine, std::size_t offset, Section*& current)
{
    std::string_view line = trimmed(rawLine);
    if (line.empty())
        return;
    if (!rawLine.empty() && rawLine.back() == '\r')
        rawLine.remove_suffix(1); // the line end is CR LF
    // Taken after the CR is dropped: in "[A]\r\nk=1\r\n" the header is [0, 3) and the key's line
    // [5, 8).
    const Span span{offset, offset + rawLine.size()};
    if (line.front() == '[') {
        line.remove_prefix(1);
        // Without a "]" find gives npos and the whole rest of the line is the name; text after a
        // "]" is ignored.
        const std::string name = folded(trimmed(line.substr(0, line.find(']'))));
        // The size before emplace_back is the index the new section gets. Growing the vector may
        // move the sections, so current is set anew right after and no older pointer is used.
        const auto [it, added] = m_index.emplace(name, m_sections.size());
        if (added)
            m_sections.emplace_back();
        // A repeated section adds nothing: its first appearance is the one that counts.
        current = added ? &m_sections.back() : nullptr;
        if (current != nullptr)
            current->last = span;
        return;
    }
    // A line without "=" moves the section's end as well: lastLine is about position, not about
    // keys.
    if (current != nullptr)
        current->last = span;
    const std::size_t equals = line.find('=');
    if (current == nullptr || equals == std::string_view::npos)
        return;
    std::string_view value = line.substr(equals + 1);
    // Texts are NUL-terminated everywhere else in the program: a NUL ends the value.
    value = trimmed(value.substr(0, value.find('\0')));
    const std::string key = folded(trimmed(line.substr(0, equals)));
    // When the key is there already, none of the three tables takes the line, so value, line and
    // span describe the same one.
    if (!current->values.emplace(key, std::string(value.substr(0, maxValueLength))).second)
        return;
    current->lines.emplace(key, std::string(rawLine));
    current->spans.emplace(key, span);
}

template <typename Value>
std::optional<Value> SiteListReader::lookUp(std::unordered_map<std::string, Value> Section::*table,
                                            std::string_view section, std::string_view key) const
{
    const auto found = m_index.find(folded(section));
    if (found == m_index.end())
        return std::nullopt;
    const auto& values = m_sections[found->second].*table;
    const auto value = values.find(folded(key));
    if (value == values.end())
        return std::nullopt;
    return value->second;
}

std::optional<std::string> SiteListReader::text(std::string_view section, std::string_view key) const
{
    return lookUp(&Section::values, section, key);
}

std::optional<std::string> SiteListReader::line(std::string_view section, std::string_view key) const
{
    return lookUp(&Section::lines, section, key);
}

std::optional<SiteListReader::Span> SiteListReader::lineSpan(std::string_view section, std::string_view key) const
{
    return lookUp(&Section::spans, section, key);
}

std::optional<SiteListReader::Span> SiteListReader::lastLine(std::string_view section) const
{
    const auto found = m_index.find(folded(section));
    if (found == m_index.end())
        return std::nullopt;
    return m_sections[found->second].last;
}

std::string SiteListReader::text(std::string_view section, std::string_view key, const std::string& fallback) const
{
    return text(section, key).value_or(fallback);
}

int SiteListReader::integer(std::string_view section, std::string_view key, int fallback) const
{
    const std::optional<std::string> value = text(section, key);
    if (!value || value->empty())
        return fallback;
    std::string_view digits = *value;
    bool negative = false;
    if (digits.front() == '-' || digits.front() == '+') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Too many digits for an int: hold at the limit instead of overflowing.
    std::int64_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            break;
        number = number * 10 + (c - '0');
        // One past INT_MAX is kept because INT_MIN has that magnitude, and ten times it still fits
        // 64 bits. So 99999999999 gives 2147483647 and -99999999999 gives -2147483648.
        if (number > std::int64_t{INT_MAX} + 1)
            number = std::int64_t{INT_MAX} + 1;
    }
    if (negative)
        number = -number;
    if (number > INT_MAX)
        number = INT_MAX;
    return static_cast<int>(number);
}
