// The site list as the user (or anyone who wrote the file) left it: the reader and the warnings
// about what it passes over. Neither may fail on any bytes, and the warnings stay few.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "sites/SiteListFormat.h"
#include "sites/SiteListReader.h"
#include "sites/SiteListWarnings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const SiteListReader reader(bytes);
    for (int n = 1; n <= 1000; ++n) {
        const std::string section = siteSection(n);
        if (reader.text(section, "Server", {}).empty())
            break;
        (void)reader.integer(section, "Port", 21);
        (void)reader.line(section, "Name");
        if (const auto span = reader.lineSpan(section, "Server"))
            fuzzCheck(span->begin <= span->end && span->end <= bytes.size(), "a line lies within the bytes read");
        if (const auto last = reader.lastLine(section))
            fuzzCheck(last->begin <= last->end && last->end <= bytes.size(), "a section's last line lies within them");
    }
    fuzzCheck(siteListWarnings("f", bytes).size() <= 21, "at most 20 warnings and the count of the rest");
    return 0;
}
