/*
 * Turns a caught exception into text by one of two paths, chosen by its dynamic type, both bounded
 * by the same capacity.
 */
#include "base/FailureText.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/Failure.h"
#include "base/Translation.h"

namespace {
constexpr std::size_t kCapacity = 600;
} // namespace

std::string failureText(const std::exception& failure)
{
    if (const auto* own = dynamic_cast<const Failure*>(&failure)) {
        char buffer[kCapacity] = {};
        std::strncpy(buffer, translated("base", "Unknown error").c_str(), sizeof buffer - 1);
        // Whatever the failure answers, the buffer says what is shown.
        (void)own->GetErrorMessage(buffer, sizeof buffer);
        // GetErrorMessage is virtual, so an override might fill the buffer without terminating it.
        buffer[sizeof buffer - 1] = '\0';
        return buffer;
    }
    const std::string what = failure.what();
    // The terminator's place is left out here too: 700 characters become 599.
    return what.substr(0, std::min(what.size(), kCapacity - 1));
}
