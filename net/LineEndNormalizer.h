#pragma once

#include <cstddef>
#include <string>

// Turns every CR LF of a text into a single LF, across the pieces it arrives in. Text uploads
// go out through libcurl's own LF to CR LF conversion, so a CR LF source would otherwise reach
// the server as CR CR LF.
class LineEndNormalizer
{
public:
    void append(const char* data, std::size_t count, std::string& out);
    void finish(std::string& out); // a CR left at the very end stays a CR

private:
    bool m_pendingCr = false;
};
