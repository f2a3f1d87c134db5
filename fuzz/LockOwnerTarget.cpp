// A site lock's owner file, as another run (or anyone who can write the site) left it: what the
// reader takes of names as a machine gives them (no control characters: a host name or run word
// that holds a CR is read, but no writer of ours makes one) is written and read back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "upload/LockOwner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto owner = LockOwner::parse(text);
    const auto plain = [](const std::string& word) {
        return std::all_of(word.begin(), word.end(), [](unsigned char c) { return c >= 0x20 && c != 0x7f; });
    };
    if (!owner || !plain(owner->host) || !plain(owner->run) || !plain(owner->boot))
        return 0;
    const std::string written = owner->format();
    const auto again = LockOwner::parse(written);
    fuzzCheck(again.has_value() && again->format() == written, "an owner file read is written and read back alike");
    return 0;
}
