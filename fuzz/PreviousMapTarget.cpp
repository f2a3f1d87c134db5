// The map of the release a site's last update replaced, as the site holds it: a rollback moves
// and removes files by it, so only names of ours within the site may come out of it, and what the
// reader takes reads back the same once written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "upload/PreviousRelease.h"
#include "upload/ReplacementNames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto previous = parsePrevious(text);
    if (!previous)
        return 0;
    for (const PreviousRelease::Entry& entry : previous->entries) {
        fuzzCheck(entry.kept.empty() || isKeptName(entry.kept), "a kept name of a map is one of ours");
        fuzzCheck(entry.path.empty() || entry.path.front() != '/', "a map's paths lie within the site");
    }
    const std::string written = previousText(*previous);
    const auto again = parsePrevious(written);
    fuzzCheck(again.has_value() && previousText(*again) == written, "a map read is written and read back alike");
    return 0;
}
