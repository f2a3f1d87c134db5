/*
 * Holds each CR back until the next character, perhaps in a later append, shows whether an LF
 * follows; finish must come after the last piece to release it.
 */
#include "net/LineEndNormalizer.h"

void LineEndNormalizer::append(const char* data, std::size_t count, std::string& out)
{
    for (std::size_t i = 0; i < count; ++i) {
        const char c = data[i];
        if (m_pendingCr) {
            m_pendingCr = false;
            if (c != '\n')
                out.push_back('\r');
        }
        if (c == '\r')
            m_pendingCr = true;
        else
            out.push_back(c);
    }
}

void LineEndNormalizer::finish(std::string& out)
{
    if (m_pendingCr)
        out.push_back('\r');
    m_pendingCr = false;
}
