#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include <sys/stat.h>

#include "base/TempFileName.h"
#include "tests/support/ScopedTmpdir.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(TempFileNameTest, MakesANewPrivateEmptyFileInTheTemporaryFolder)
{
    TempDir folder;
    ScopedTmpdir tmpdir(folder.str());

    // Both files are made inside the test's own folder, which goes with it.
    const std::string first = makeTempFileName();
    const std::string second = makeTempFileName();

    EXPECT_NE(first, second);
    for (const fs::path& path : {fs::path(first), fs::path(second)}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(path.parent_path(), folder.path());
        EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("orm.+\\.tmp")));
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(fs::file_size(path), 0u);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST(TempFileNameTest, WithoutAUsableTemporaryFolderGivesTheBareTimeName)
{
    TempDir folder;
    for (const fs::path& unusable : {folder / "missing", folder / "a-file"}) {
        SCOPED_TRACE(unusable.string());
        if (unusable.filename() == "a-file")
            writeFile(unusable, "not a folder");
        ScopedTmpdir tmpdir(unusable.string());

        const auto before = static_cast<unsigned long long>(std::time(nullptr));
        const std::string name = makeTempFileName();
        const auto after = static_cast<unsigned long long>(std::time(nullptr));

        std::smatch hex;
        ASSERT_TRUE(std::regex_match(name, hex, std::regex("ormv_([0-9a-f]+)\\.tmp"))) << name;
        const unsigned long long seconds = std::stoull(hex[1].str(), nullptr, 16);
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, after);
        EXPECT_FALSE(fs::exists(fs::symlink_status(name))) << "the bare name is not created";
        EXPECT_FALSE(fs::exists(unusable / name));
    }
}

} // namespace
