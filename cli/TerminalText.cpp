/*
 * Replaces control bytes one for one, so the length stays the same; bytes from 0x80 up pass, which
 * keeps UTF-8 characters whole.
 */
#include "cli/TerminalText.h"

std::string harmless(const std::string& text, bool keepLineEnds)
{
    std::string result = text;
    for (char& c : result) {
        const auto byte = static_cast<unsigned char>(c);
        const bool allowed = keepLineEnds && (c == '\n' || c == '\t');
        if ((byte < 0x20 || byte == 0x7f) && !allowed)
            c = '?';
    }
    return result;
}
