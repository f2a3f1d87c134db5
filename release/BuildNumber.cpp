#include "release/BuildNumber.h"

#include <algorithm>
#include <limits>

namespace {
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

std::int32_t buildNumberOf(const std::string& versionText)
{
    // Searched byte by byte from the end: in UTF-8 a "." byte is always the character ".".
    const auto dot = versionText.rfind('.');
    if (dot == std::string::npos)
        return 0;

    auto at = versionText.begin() + static_cast<std::ptrdiff_t>(dot) + 1;
    const auto end = versionText.end();
    while (at != end && isBlank(*at))
        ++at;
    bool negative = false;
    if (at != end && (*at == '+' || *at == '-')) {
        negative = *at == '-';
        ++at;
    }

    // Accumulated as a magnitude and clamped, so a long run of digits ends at the limit
    // instead of wrapping.
    constexpr std::int64_t maxMagnitude = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; at != end && *at >= '0' && *at <= '9'; ++at) {
        magnitude = magnitude * 10 + (*at - '0');
        if (magnitude > maxMagnitude)
            magnitude = maxMagnitude;
    }

    if (negative)
        return static_cast<std::int32_t>(-magnitude);
    return static_cast<std::int32_t>(std::min<std::int64_t>(magnitude, std::numeric_limits<std::int32_t>::max()));
}
