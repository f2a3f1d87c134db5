/*
 * Follows a run's temporary folder from the first name asked for to its removal by remove, by the
 * destructor or by a deadly signal. Each test points TMPDIR at a place of its own before it makes
 * a RunFolder. The object hands out paths, createPrivateFile makes the files there, and entriesOf
 * shows what is left in the temporary folder afterwards.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/LocalFile.h"
#include "base/RunFolder.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The order is whatever the directory yields, so comparing the whole list is reliable only while
// at most one entry is expected.
std::vector<std::string> entriesOf(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// A failed ASSERT returns from this helper alone, and the calling test goes on. Such assertions
// also require the function to return void.
void writeThrough(const std::string& path, const std::string& bytes)
{
    UniqueFd file = createPrivateFile(path);
    ASSERT_TRUE(file.valid()) << path;
    ASSERT_EQ(::write(file.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(RunFolderTest, NamesLieInOnePrivateFolderThatSaysWhoseItIs)
{
    TempDir temp;
    ScopedEnvironment tmpdir("TMPDIR", temp.str());
    RunFolder folder;
    EXPECT_TRUE(entriesOf(temp.path()).empty()) << "nothing is made before a name is asked for";

    const std::string first = folder.newFileName();
    const std::string second = folder.newFileName();

    EXPECT_NE(first, second);
    const fs::path made = fs::path(first).parent_path();
    EXPECT_EQ(fs::path(second).parent_path(), made);
    EXPECT_EQ(made.parent_path(), temp.path());
    EXPECT_EQ(made.string(), folder.path());
    // The pid must be this very process's, and the six trailing X of the template must have been
    // filled with letters or digits.
    const std::regex owner("upormiva-[0-9a-f]+-" + std::to_string(::getpid()) + "-[0-9]+-[A-Za-z0-9]{6}");
    EXPECT_TRUE(std::regex_match(made.filename().string(), owner)) << made;
    struct stat info {};
    // lstat doesn't follow links, so a link to some folder would fail the directory check.
    ASSERT_EQ(::lstat(made.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_FALSE(fs::exists(fs::symlink_status(first))) << "names only: whoever writes creates the file";
    EXPECT_FALSE(fs::exists(fs::symlink_status(second)));
}

TEST(RunFolderTest, FolderGoesWithEverythingInItAndTheNextNameMakesANewOne)
{
    TempDir temp;
    ScopedEnvironment tmpdir("TMPDIR", temp.str());
    const fs::path outside = temp / "outside";
    writeFile(outside / "kept", "not the run's");
    std::string earlier;
    {
        RunFolder folder;
        const std::string package = folder.newFileName();
        writeThrough(package, "package bytes");
        const std::string extracted = folder.newFileName();
        writeThrough(extracted, "one file");
        fs::create_symlink(outside, fs::path(folder.path()) / "link-out");

        // Kept before the removal, because path() is empty afterwards and the old place could no
        // longer be checked.
        earlier = folder.path();
        folder.remove();
        EXPECT_FALSE(fs::exists(fs::symlink_status(earlier)));
        EXPECT_TRUE(folder.path().empty());

        // The same object stays usable after remove: the next name brings a new folder, which the
        // destructor then has to clear although it still holds a file.
        const std::string again = folder.newFileName();
        EXPECT_NE(fs::path(again).parent_path().string(), earlier) << "a fresh folder";
        writeThrough(again, "x");
    } // the end of the object removes the second folder
    // With only outside left, both the first and the second folder are gone.
    EXPECT_EQ(entriesOf(temp.path()), std::vector<std::string>{"outside"});
    EXPECT_EQ(readFile(outside / "kept"), "not the run's") << "a link is removed, not followed";
}

TEST(RunFolderTest, WithoutAUsableTemporaryFolderGivesBareNames)
{
    TempDir temp;
    // The two ways to be unusable are a path that doesn't exist and a path that is a plain file.
    for (const fs::path& unusable : {temp / "missing", temp / "a-file"}) {
        SCOPED_TRACE(unusable.string());
        if (unusable.filename() == "a-file")
            writeFile(unusable, "not a folder");
        ScopedEnvironment tmpdir("TMPDIR", unusable.string());
        RunFolder folder;
        const std::string package = folder.newFileName();
        const std::string extracted = folder.newFileName();
        EXPECT_TRUE(std::regex_match(package, std::regex("ormv_[0-9a-f]+\\.tmp"))) << package;
        EXPECT_TRUE(std::regex_match(extracted, std::regex("ormv_[0-9a-f]+\\.tmp"))) << extracted;
        EXPECT_NE(package, extracted) << "the extraction file must not overwrite the package";
        // An empty path means that no folder was made; the names are then relative to the current
        // directory.
        EXPECT_TRUE(folder.path().empty());
    }
}

// A program that is ended by a signal (the windows by SIGHUP, SIGINT or SIGTERM; the command line
// by a second Ctrl-C) removes its run folders on the way out.
TEST(RunFolderDeathTest, DeadlySignalRemovesTheFoldersFirst)
{
    // Forked as it is: a child that ran the test from its start would leave a folder of its own.
    GTEST_FLAG_SET(death_test_style, "fast");
    // A fresh temporary folder for each signal keeps one round's leftovers from being blamed on
    // the next.
    for (const int signalNumber : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        TempDir temp;
        ScopedEnvironment tmpdir("TMPDIR", temp.str());
        // The block runs in a forked child that inherits TMPDIR, so the parent can inspect the
        // folder after the child's death. The child must die of the signal itself: cleaning up and
        // then exiting with a code would fail KilledBySignal, as would reaching std::exit.
        EXPECT_EXIT(
            {
                removeRunFoldersOnSignals();
                RunFolder first;
                RunFolder second;
                for (RunFolder* folder : {&first, &second}) {
                    // Two folders with three files each show that every live RunFolder is cleared,
                    // not just the latest, and that files inside don't prevent it.
                    for (int i = 0; i < 3; ++i) {
                        UniqueFd file = createPrivateFile(folder->newFileName());
                        (void)::write(file.get(), "data", 4);
                    }
                }
                std::raise(signalNumber);
                std::exit(0);
            },
            testing::KilledBySignal(signalNumber), "");
        EXPECT_TRUE(entriesOf(temp.path()).empty()) << ::testing::PrintToString(entriesOf(temp.path()));
    }
}

} // namespace
