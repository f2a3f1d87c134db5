#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "progress/ByteCounts.h"

namespace {

// The unit suits the total; the sent reads as the total only once every byte has gone.
TEST(ByteCounts, BothInTheTotalsUnitTheSentRoundedDownTheTotalUp)
{
    struct Case
    {
        std::uint64_t sent, total;
        const char *wantSent, *wantTotal, *unit;
    };
    constexpr std::uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
    const std::vector<Case> cases = {
        {0, 0, "0", "0", "bytes"},
        {500, 1000, "500", "1000", "bytes"},
        {0, KB, "0.0", "1.0", "KB"},
        {KB - 1, KB, "0.9", "1.0", "KB"},
        {KB, KB, "1.0", "1.0", "KB"},
        {36090, 36091, "35.2", "35.3", "KB"},
        {36091, 36091, "35.3", "35.3", "KB"},
        {MB - 1, MB - 1, "1024.0", "1024.0", "KB"}, // a byte short of a megabyte, rounded up
        {3250586, 14889779, "3.1", "14.2", "MB"},
        {14889778, 14889779, "14.1", "14.2", "MB"},
        {GB, 5 * GB, "1.0", "5.0", "GB"},
        {3000 * GB, 2000 * GB, "2000.0", "2000.0", "GB"}, // never more sent than there is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sent << " of " << c.total);
        const ByteCounts counts = byteCountsOf(c.sent, c.total);
        EXPECT_EQ(counts.sent, c.wantSent);
        EXPECT_EQ(counts.total, c.wantTotal);
        EXPECT_EQ(counts.unit, c.unit);
    }
}

} // namespace
