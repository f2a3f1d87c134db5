/*
 * Picks one unit from the total and words both numbers in it, after capping sent at total.
 */
#include "progress/ByteCounts.h"

#include <algorithm>

#include "base/Translation.h"

namespace {

// value in tenths of unit, rounded down or up, as "12.3".
std::string tenths(std::uint64_t value, std::uint64_t unit, bool up)
{
    // With unit 1024, 2047 gives whole 1, rest 1023 and tenth 9. Rounding up makes the tenth 10,
    // which carries to "2.0"; rounding down leaves "1.9".
    std::uint64_t whole = value / unit;
    const std::uint64_t rest = value % unit;
    std::uint64_t tenth = rest * 10 / unit;
    if (up && tenth * unit < rest * 10 && ++tenth == 10) {
        tenth = 0;
        ++whole;
    }
    return std::to_string(whole) + "." + std::to_string(tenth);
}

} // namespace

ByteCounts byteCountsOf(std::uint64_t sent, std::uint64_t total)
{
    sent = std::min(sent, total);
    if (total < 1024)
        return {std::to_string(sent), std::to_string(total), translated("progress", "bytes")};
    ByteCounts counts;
    std::uint64_t unit = 1024;
    counts.unit = translated("progress", "KB");
    if (total >= unit * 1024) {
        unit *= 1024;
        counts.unit = translated("progress", "MB");
    }
    if (total >= unit * 1024) {
        unit *= 1024;
        counts.unit = translated("progress", "GB");
    }
    counts.total = tenths(total, unit, true);
    // A finished upload reuses the total's text: rounded down, 2047 of 2047 would read "1.9" of
    // "2.0".
    counts.sent = sent == total ? counts.total : tenths(sent, unit, false);
    return counts;
}
