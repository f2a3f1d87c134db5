/*
 * Turns arbitrary text into fields that hold no space or line break and back again, and splits
 * text into lines and lines into fields. A reader takes a line with nextLine, splits it with
 * fieldsOf and only then unescapes each field, since an unescaped value may itself contain spaces.
 * isSitePath judges a path in its plain, unescaped form.
 */
#include "upload/SiteFields.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string escapedField(const std::string& text)
{
    if (text.empty())
        return "-";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where char is signed a byte from 0x80 up would be negative, pass as a
        // control byte and give a wrong index into kHex. Such bytes are kept as they are, so UTF-8
        // names stay readable.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte <= 0x20 || byte == 0x7f || byte == '\\' || (i == 0 && byte == '-')) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

std::optional<std::string> unescapedField(const std::string& field)
{
    if (field == "-")
        return std::string();
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        // A backslash needs three more characters: "\x2" at the end of a field is refused, while
        // "\x2d" gives 2 * 16 + 13 = 45, the "-".
        if (i + 3 >= field.size() || field[i + 1] != 'x' || hexValue(field[i + 2]) < 0 || hexValue(field[i + 3]) < 0)
            return std::nullopt;
        out += static_cast<char>(hexValue(field[i + 2]) * 16 + hexValue(field[i + 3]));
        i += 3;
    }
    return out;
}

bool isSitePath(const std::string& path)
{
    if (path.empty() || path.front() == '/' || path.back() == '/')
        return false;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t end = path.find('/', from);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(from, end - from);
        if (part.empty() || part == "." || part == "..")
            return false;
        from = end + 1;
    }
    return true;
}

std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t space = line.find(' ', from);
        fields.push_back(line.substr(from, space == std::string::npos ? std::string::npos : space - from));
        if (space == std::string::npos)
            return fields;
        from = space + 1;
    }
}

// from must not exceed text.size(), or substr throws std::out_of_range. After a last line without
// LF it ends one past the size, so callers test it before each call.
std::string nextLine(const std::string& text, std::size_t& from)
{
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos)
        end = text.size();
    std::string line = text.substr(from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}
