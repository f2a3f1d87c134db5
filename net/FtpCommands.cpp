#include "net/FtpCommands.h"

#include <cstdio>

bool unsafeForCommand(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string octalMode(int mode)
{
    char text[8] = {};
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode) & 07777u);
    return text;
}

std::size_t discardBytes(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}
