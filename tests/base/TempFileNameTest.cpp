/*
 * Checks where temporary files go and what they are called when no temporary folder can be used.
 * Both tests first move into a fresh directory, which gives relative paths a known base.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include "base/TempFileName.h"
#include "tests/support/ScopedCurrentDir.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(TempFileNameTest, TemporaryFolderIsAbsoluteOrNone)
{
    TempDir folder;
    writeFile(folder / "a-file", "not a folder");
    fs::create_directories(folder / "relative");
    ScopedCurrentDir cwd(folder.path());
    struct Case
    {
        const char* tmpdir;
        std::string expected;
    };
    // A relative TMPDIR that names a real folder comes back joined to the current directory; a
    // missing path or a plain file gives an empty string.
    const Case cases[] = {
        {"missing", ""},
        {"a-file", ""},
        {"relative", (folder / "relative").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir);
        ScopedEnvironment tmpdir("TMPDIR", c.tmpdir);
        EXPECT_EQ(temporaryFolder(), c.expected);
    }
}

// The package and the extraction file ask within the same second: each still gets a name of
// its own, in the form the bare fallback has always had.
TEST(TempFileNameTest, FallbackNamesAreBareTimeNamesThatNeverRepeat)
{
    TempDir folder;
    ScopedCurrentDir cwd(folder.path());
    // Taken before the first name, so it is a lower bound for all of them.
    const auto before = static_cast<unsigned long long>(std::time(nullptr));
    unsigned long long previous = 0;
    for (int i = 0; i < 5; ++i) {
        const std::string name = fallbackTempFileName();
        SCOPED_TRACE(name);
        std::smatch hex;
        ASSERT_TRUE(std::regex_match(name, hex, std::regex("ormv_([0-9a-f]+)\\.tmp")));
        const unsigned long long number = std::stoull(hex[1].str(), nullptr, 16);
        EXPECT_GE(number, before) << "never below the clock";
        EXPECT_GT(number, previous);
        previous = number;
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << "the bare name is not created";
    }
    // Names asked for within one second run ahead of the clock: starting at T, five of them may
    // reach T+4, which the allowance of 5 covers.
    EXPECT_LE(previous, static_cast<unsigned long long>(std::time(nullptr)) + 5) << "numbers stay by the clock";
}

} // namespace
