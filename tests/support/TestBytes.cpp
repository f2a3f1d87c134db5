/*
 * Makes and examines byte strings for the tests.
 */
#include "tests/support/TestBytes.h"

#include <random>

std::string randomBytes(std::size_t count, unsigned seed)
{
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes with any library.
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(generator() & 0xff);
    return bytes;
}

std::string toCrlf(const std::string& lfText)
{
    std::string out;
    for (char c : lfText) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

int occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    // Goes on behind each match, so "aaaa" holds "aa" twice. what must not be empty, or the search
    // would not advance.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}
