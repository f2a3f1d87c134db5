// The user's netrc file: whether it holds a password for a machine and login. The input's first
// line names the machine and the login, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/NetrcLogin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = std::min(text.find('\n'), text.size());
    const std::string first = text.substr(0, lineEnd);
    const std::size_t space = std::min(first.find(' '), first.size());
    const std::string machine = first.substr(0, space);
    const std::string login = space < first.size() ? first.substr(space + 1) : std::string();
    const std::string file = lineEnd < text.size() ? text.substr(lineEnd + 1) : std::string();
    (void)netrcHoldsPassword(file, machine, login);
    (void)netrcHoldsPassword(file, machine, {});
    return 0;
}
