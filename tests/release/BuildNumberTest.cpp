#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <limits>
#include <string>

#include "release/BuildNumber.h"

namespace {

struct BuildCase
{
    std::string version;
    std::int32_t build;
};

// Shown as the version text with blanks and other bytes spelt out, so every case has a readable
// name of its own in the test listing.
void PrintTo(const BuildCase& c, std::ostream* out)
{
    static const char digits[] = "0123456789abcdef";
    *out << "version_";
    for (const char ch : c.version) {
        const auto byte = static_cast<unsigned char>(ch);
        if (std::isalnum(byte) || ch == '.' || ch == '+' || ch == '-')
            *out << ch;
        else
            *out << "_" << digits[byte >> 4] << digits[byte & 15];
    }
}

class BuildNumberTest : public ::testing::TestWithParam<BuildCase>
{
};

TEST_P(BuildNumberTest, IsTheNumberAfterTheLastDot)
{
    EXPECT_EQ(buildNumberOf(GetParam().version), GetParam().build) << "version text \"" << GetParam().version << "\"";
}

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Rule, BuildNumberTest,
    ::testing::Values(
        BuildCase{"2.1.57", 57},
        BuildCase{"2.1.57b", 57},
        BuildCase{"2.1", 1},
        BuildCase{"2.1.", 0},
        BuildCase{"2157", 0},
        BuildCase{"", 0},
        BuildCase{".", 0},
        BuildCase{"2.1.b57", 0},
        BuildCase{"2.1.0", 0},
        BuildCase{"2.1.007", 7},
        BuildCase{"2.1. \t57", 57},         // leading blanks skipped
        BuildCase{"2.1.\n\v\f\r57", 57},
        BuildCase{"2.1.5 7", 5},            // digits stop at the first other character
        BuildCase{"2.1.+57", 57},
        BuildCase{"2.1.-57", -57},
        BuildCase{"2.1.- 57", 0},           // no blank between sign and digits
        BuildCase{"2.1.+-57", 0},
        BuildCase{"2.1.-", 0},
        BuildCase{"2.1.57.x", 0},           // only the last "." counts
        BuildCase{"1.2147483647", kMax},
        BuildCase{"1.2147483648", kMax},    // beyond the range: saturated
        BuildCase{"1.99999999999999999999999", kMax},
        BuildCase{"1.-2147483648", kMin},
        BuildCase{"1.-2147483649", kMin},
        BuildCase{"1.-99999999999999999999999", kMin},
        BuildCase{"v\xc3\xa9.12", 12}));    // a multi-byte character before the dot

} // namespace
