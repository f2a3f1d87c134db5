#include "base/FailureText.h"

#include <algorithm>
#include <cstddef>

#include "base/Failure.h"

namespace {
constexpr std::size_t kCapacity = 600;
} // namespace

std::string failureText(const std::exception& failure)
{
    char buffer[kCapacity] = "Unknown error";
    if (const auto* own = dynamic_cast<const Failure*>(&failure)) {
        // Whatever the failure answers, the buffer says what is shown.
        (void)own->GetErrorMessage(buffer, sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';
        return buffer;
    }
    const std::string what = failure.what();
    return what.substr(0, std::min(what.size(), kCapacity - 1));
}
