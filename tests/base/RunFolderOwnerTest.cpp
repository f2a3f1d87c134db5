/*
 * Checks that removeAbandonedRunFolders clears the temporary folder of run folders whose process
 * is gone and leaves everything else. OtherRun forks children to get genuine name templates, named
 * turns a template into a finished or altered name, and makeRunFolder fills a folder of that name.
 * TMPDIR has to point at the test's own folder, and the child that counts as gone has to be ended,
 * before the sweep is called.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/RunFolderOwner.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A process of the test's own that tells its run folder name and then waits until released
// (its end), so a test has a run that is alive and one that has ended.
class OtherRun
{
public:
    // One pipe, tell, brings the child's template to the parent; the other, hold, keeps the child
    // waiting. Each side closes the ends it doesn't use, since a read sees end of file only when
    // no write end is left open.
    OtherRun()
    {
        int tell[2];
        int hold[2];
        if (::pipe(tell) != 0 || ::pipe(hold) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(tell[0]);
            ::close(hold[1]);
            // Called in the child, so the name describes the child's process and not the test's.
            const std::string name = runFolderTemplate();
            (void)::write(tell[1], name.data(), name.size());
            ::close(tell[1]);
            char byte;
            (void)::read(hold[0], &byte, 1); // returns once the test closes its end
            ::_exit(0);
        }
        ::close(tell[1]);
        ::close(hold[0]);
        m_hold = hold[1];
        char buffer[512];
        // Reads until end of file, so a template that arrives in several pieces is still put
        // together whole.
        for (ssize_t n; (n = ::read(tell[0], buffer, sizeof buffer)) > 0;)
            m_template.append(buffer, static_cast<std::size_t>(n));
        ::close(tell[0]);
    }
    ~OtherRun() { end(); }

    const std::string& folderTemplate() const { return m_template; }
    // Closing the pipe wakes the child, and waitpid then reaps it, so that not even a zombie holds
    // the pid on return. The pid of -1 makes a later call, such as the destructor's, do nothing.
    void end()
    {
        if (m_pid <= 0)
            return;
        ::close(m_hold);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
    std::string m_template;
};

// "upormiva-<boot>-<pid>-<start>-XXXXXX" with one of its parts replaced and the X filled in.
std::string named(const std::string& folderTemplate, int part = -1, const std::string& replacement = {})
{
    // Parts count from 0: the prefix, boot, pid, start and the random tail as part 4. The default
    // tail goes in first, so a replacement for part 4 wins: L1nk00 gives a name ending in -L1nk00.
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    for (auto dash = folderTemplate.find('-'); dash != std::string::npos; dash = folderTemplate.find('-', from)) {
        parts.push_back(folderTemplate.substr(from, dash - from));
        from = dash + 1;
    }
    parts.push_back(folderTemplate.substr(from));
    parts.back() = "a1B2c3";
    if (part >= 0)
        parts[static_cast<std::size_t>(part)] = replacement;
    std::string name = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i)
        name += "-" + parts[i];
    return name;
}

void makeRunFolder(const fs::path& at)
{
    writeFile(at / "ormv_1.tmp", "package");
    writeFile(at / "ormv_2.tmp", "extracted");
    fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace);
}

TEST(RunFolderOwnerTest, RemovesTheFoldersOfRunsThatAreGoneAndNothingElse)
{
    TempDir temp;
    ScopedEnvironment tmpdir("TMPDIR", temp.str());
    TempDir elsewhere;
    writeFile(elsewhere / "precious", "kept");
    OtherRun alive;
    // Forked after alive on purpose: a child inherits the pipe ends open at its fork. In the other
    // order, alive would hold a write end of this run's pipe and end() would wait for a child that
    // never wakes.
    OtherRun ended;
    ended.end();
    const std::string own = runFolderTemplate();

    struct Case
    {
        const char* label;
        std::string name;
        std::function<void(const fs::path&)> make;
        bool removed;
    };
    // Part 3 set to 1 keeps a living pid but gives it another start, so the folder belongs to an
    // earlier process. Part 1 replaced makes even this process's own pid count as gone. Names from
    // the same template need different tails, or two cases would share one path.
    const std::vector<Case> cases = {
        {"this run", named(own), makeRunFolder, false},
        {"a run still alive", named(alive.folderTemplate()), makeRunFolder, false},
        {"a run that has ended", named(ended.folderTemplate()),
         [&](const fs::path& at) {
             makeRunFolder(at);
             fs::create_symlink(elsewhere.path(), at / "link");
         },
         true},
        {"its pid now another process's", named(alive.folderTemplate(), 3, "1"), makeRunFolder, true},
        {"an earlier boot", named(own, 1, "0123abcd"), makeRunFolder, true},
        {"not a run folder's name", "upormiva-test.a1B2c3", makeRunFolder, false},
        {"a name in part only", "upormiva-" + std::string("0123abcd-12-34"), makeRunFolder, false},
        {"a link in a run folder's name", named(ended.folderTemplate(), 4, "L1nk00"),
         [&](const fs::path& at) { fs::create_symlink(elsewhere.path(), at); }, false},
        {"a file in a run folder's name", named(ended.folderTemplate(), 4, "F1le00"),
         [](const fs::path& at) { writeFile(at, "a file"); }, false},
    };
    for (const Case& c : cases)
        c.make(temp / c.name);

    removeAbandonedRunFolders();

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + ": " + c.name);
        // symlink_status looks at the entry itself, so a link counts as present whatever its
        // target is.
        EXPECT_EQ(!fs::exists(fs::symlink_status(temp / c.name)), c.removed);
    }
    EXPECT_EQ(readFile(elsewhere / "precious"), "kept") << "no link is followed";
}

TEST(RunFolderOwnerTest, AnotherUsersFolderStays)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another user";
    TempDir temp;
    ScopedEnvironment tmpdir("TMPDIR", temp.str());
    ::chmod(temp.path().c_str(), 0755);
    OtherRun ended;
    ended.end();
    // The name alone would qualify for removal, because its run has ended; only the owner differs
    // from the case that is removed above.
    const fs::path theirs = temp / named(ended.folderTemplate());
    makeRunFolder(theirs);
    for (const fs::path& path : {theirs, theirs / "ormv_1.tmp", theirs / "ormv_2.tmp"})
        ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);

    removeAbandonedRunFolders();

    EXPECT_TRUE(fs::exists(theirs / "ormv_1.tmp"));
    EXPECT_TRUE(fs::exists(theirs / "ormv_2.tmp"));
}

} // namespace
