/*
 * Tries createPrivateFile on a path where nothing, a link, a dangling link or a plain file already
 * lies. Each case plants its obstacle, asks for the file, then checks the descriptor, the mode or
 * errno, and that no link's target was made or changed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/LocalFile.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(LocalFileTest, PrivateFilesAreCreatedAnewAndNeverThroughWhatIsInTheWay)
{
    TempDir temp;
    const fs::path victim = temp / "victim";
    writeFile(victim, "precious");
    struct Case
    {
        const char* name;
        std::function<void(const fs::path&)> plant; // puts something at the name first
        bool created;
    };
    const std::vector<Case> cases = {
        {"nothing there", [](const fs::path&) {}, true},
        {"a link to another file", [&](const fs::path& at) { fs::create_symlink(victim, at); }, false},
        {"a dangling link", [&](const fs::path& at) { fs::create_symlink(temp / "nowhere", at); }, false},
        {"a file", [](const fs::path& at) { writeFile(at, "someone's"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = temp / (std::string("target-") + c.name);
        c.plant(at);
        // Cleared so that the EEXIST expected below can't be left over from planting the obstacle.
        errno = 0;
        UniqueFd file = createPrivateFile(at.string());
        EXPECT_EQ(file.valid(), c.created);
        if (c.created) {
            struct stat info {};
            ASSERT_EQ(::fstat(file.get(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        } else {
            EXPECT_EQ(errno, EEXIST);
        }
        // A plain creating open would follow the dangling link and make its target.
        EXPECT_FALSE(fs::exists(temp / "nowhere"));
        EXPECT_EQ(readFile(victim), "precious");
    }
}

} // namespace
