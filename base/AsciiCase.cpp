/*
 * Builds the string functions on the single-character one, so they all fold alike.
 */
#include "base/AsciiCase.h"

#include <algorithm>

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = asciiLower(c);
    return lower;
}

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    // Given both ends, std::equal finds "ab" and "abc" different without reading past either.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}
