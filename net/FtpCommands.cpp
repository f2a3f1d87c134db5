#include "net/FtpCommands.h"

bool unsafeForCommand(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::size_t discardBytes(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}
