// A site's manifest as the site holds it: anyone who can write the site can write it. What the
// reader takes, the writer writes again, and that text reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "upload/SiteManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto manifest = parseManifest(text);
    if (!manifest)
        return 0;
    const std::string written = manifestText(*manifest);
    const auto again = parseManifest(written);
    fuzzCheck(again.has_value() && manifestText(*again) == written, "a manifest read is written and read back alike");
    return 0;
}
