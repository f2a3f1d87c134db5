// The first line of a version.txt, the release's or a site's: the build number read from it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "release/BuildNumber.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)buildNumberOf(text.substr(0, text.find('\n')));
    return 0;
}
