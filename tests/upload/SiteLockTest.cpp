/*
 * Checks the lock that keeps two runs off one site: a folder on the server with an owner file in
 * it. The parameterized tests start a real server, prepare the lock directly on its disk, let
 * SiteLock work over a real link, and then read the disk again to see what was done. Which state
 * was left decides whether the lock is taken, taken over, held or refused. The tests without a
 * server cover the owner file's text format and the rule that cleanups never pick the lock's name.
 * A server that cannot be started here skips its tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/LocalProcesses.h"
#include "net/FtpLink.h"
#include "net/TransferSession.h"
#include "tests/net/FtpPeer.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/net/PyftpdlibPeer.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/TempDir.h"
#include "upload/ReplacementNames.h"
#include "upload/SiteLock.h"

namespace fs = std::filesystem;

namespace {

// Whole seconds since the epoch, the unit in which LockOwner keeps its times.
std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The id of a process of this machine that has ended.
long endedPid()
{
    // The child is reaped before its number is returned, so no entry of it remains in the process
    // table. That differs from zombie(), whose child has ended but still has one.
    const pid_t child = ::fork();
    // _exit leaves without running the exit handlers or flushing the output buffers that the child
    // copied from the test program, which would otherwise print twice.
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<long>(child);
}

// Sets neither boot nor started, so the text names a process by host and number alone, as an
// earlier version did. Use ownerOf where those two matter.
std::string ownerText(const std::string& host, long pid, const std::string& run, std::int64_t refreshed)
{
    LockOwner owner;
    owner.host = host;
    owner.pid = pid;
    owner.run = run;
    // The run is made to start a minute before its last refresh, so the two times differ and keep
    // a believable order.
    owner.since = refreshed - 60;
    owner.refreshed = refreshed;
    return owner.format();
}

// An owner file as this version writes it: which boot, and when the process started.
std::string ownerOf(const std::string& host, long pid, const std::string& boot, std::uint64_t started)
{
    // The values go by position: host, pid, run, since, refreshed, boot, started. An empty boot
    // with a started of 0 gives the file of an earlier version.
    LockOwner owner{host, pid, "0badc0de", now() - 60, now(), boot, started};
    return owner.format();
}

// Two processes that used the same number one after the other differ in this value, which is how a
// reused number can be told from the process that wrote the lock.
std::uint64_t startOf(long pid)
{
    return localProcess(pid).started;
}

// One server to run the whole suite against. When make returns null it has put the reason in
// skipReason, and SetUp skips the test with it.
struct PeerKind
{
    const char* name;
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> make;
    bool givesFolderTimes; // a folder's own modification time, as SFTP's stat gives it
};

// GoogleTest finds this through the namespace of PeerKind, so it must stay in the same one; it
// prints the name where the struct's bytes would say nothing.
void PrintTo(const PeerKind& kind, std::ostream* out)
{
    *out << kind.name;
}

} // namespace

// The lock of a site on real servers, over real links: the folder and its owner file as the
// server keeps them on its disk.
class SiteLockTest : public ::testing::TestWithParam<PeerKind>
{
protected:
    // A skip here keeps the test body from running, so the tests may use m_peer without checking
    // it. TearDown still runs, with no zombies to reap.
    void SetUp() override
    {
        std::string skipReason;
        m_peer = GetParam().make(skipReason);
        if (!m_peer)
            GTEST_SKIP() << skipReason;
        m_peer->makeDir("site");
        m_peer->put("site/version.txt", "2.1.50");
        std::string home = m_peer->remoteHome();
        // Both a home of "/" and one such as "/home/u" must end in exactly one slash: they give
        // "/site/" and "/home/u/site/". The tests append the lock's name to m_folder directly and
        // rely on that last slash.
        if (home.back() != '/')
            home += '/';
        m_folder = home + "site/";
    }

    // Each call opens a link of its own, so that two links in one test can stand for two runs.
    std::unique_ptr<FtpLink> connect() { return m_session.connect(m_peer->connectSettings()); }
    // The lock as a path on this machine's disk, where the server keeps it; m_folder is the same
    // site as the client names it over the link.
    fs::path lockDir() const { return m_peer->home() / "site" / kLockFolderName; }
    // A missing file and an empty one both give an empty string. Where the difference matters, a
    // test has to look at the folder itself.
    std::string ownerOnDisk() const
    {
        const fs::path path = lockDir() / kLockOwnerName;
        return fs::exists(path) ? readFile(path) : std::string();
    }
    // What is left beside the site's files: the lock, or one moved aside.
    std::vector<std::string> lockFolders() const
    {
        std::vector<std::string> names;
        // Matching the beginning of the name finds the lock itself and also an old one that was
        // moved aside under the lock's name with something added.
        for (const auto& entry : fs::directory_iterator(m_peer->home() / "site"))
            if (entry.path().filename().string().rfind(kLockFolderName, 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }
    // Writes on the server's disk without going through a SiteLock, as if another run had done it.
    // Tests call it before any lock folder exists and rely on put to make one.
    void putOwner(const std::string& text) { m_peer->put(std::string("site/") + kLockFolderName + "/" + kLockOwnerName, text); }
    void ageBy(const fs::path& path, std::chrono::hours hours)
    {
        // Moves the time back from its present value. It has to come after the write, since
        // writing the file again would give it a fresh time.
        fs::last_write_time(path, fs::last_write_time(path) - hours);
    }

    // A child of this process that has ended and is not reaped: a zombie until reapZombies.
    long zombie()
    {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        // Waits up to 5 seconds (500 times 10 ms) for the child to end without reaping it. Without
        // this the lock could be tried while the child still runs, and the case would see a live
        // process.
        for (int i = 0; i < 500 && localProcess(child).runs; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m_zombies.push_back(child);
        return static_cast<long>(child);
    }
    // Clearing the list matters: once reaped, a number may go to another process, so it must not
    // be waited for a second time.
    void reapZombies()
    {
        for (const pid_t child : m_zombies)
            ::waitpid(child, nullptr, 0);
        m_zombies.clear();
    }
    // Reaps the children even when a failed ASSERT has ended the test early.
    void TearDown() override { reapZombies(); }

    // Members are destroyed in reverse order, so the session declared below ends while its server
    // is still there.
    std::unique_ptr<FtpPeer> m_peer;
    std::vector<pid_t> m_zombies;
    TransferSession m_session;
    std::string m_folder;
};

// Both locks belong to this process and so name the same number, yet the second must be told Held.
// A later case expects an owner with this same number, but another run, to be taken over, so the
// number alone does not settle it.
TEST_P(SiteLockTest, OneRunHoldsItAndTheNextIsToldWhoUntilItIsGone)
{
    const std::unique_ptr<FtpLink> first = connect();
    SiteLock lock(m_folder);
    ASSERT_EQ(lock.take(*first), SiteLock::Taking::Taken) << lock.said();
    EXPECT_TRUE(lock.said().empty());
    EXPECT_TRUE(lock.held());
    const std::optional<LockOwner> owner = LockOwner::parse(ownerOnDisk());
    ASSERT_TRUE(owner) << ownerOnDisk();
    EXPECT_EQ(owner->host, SiteLock::machineName());
    EXPECT_EQ(owner->pid, static_cast<long>(::getpid()));
    // Leaves a minute for a slow server or machine, so that the check does not depend on how long
    // taking the lock took.
    EXPECT_LE(now() - owner->refreshed, 60);

    const std::unique_ptr<FtpLink> second = connect();
    SiteLock other(m_folder);
    EXPECT_EQ(other.take(*second), SiteLock::Taking::Held);
    // Only the beginning is compared, because the line goes on with a time that changes from run
    // to run.
    EXPECT_EQ(other.said().rfind("process " + std::to_string(::getpid()) + " on " + SiteLock::machineName()
                                     + " has held it since ",
                                 0),
              0u)
        << other.said();
    EXPECT_NE(other.hint().find("remove the folder " + m_folder + kLockFolderName), std::string::npos) << other.hint();
    EXPECT_FALSE(other.held());
    // Comparing the run shows that the refused attempt did not write its own owner file over the
    // holder's.
    EXPECT_EQ(LockOwner::parse(ownerOnDisk())->run, owner->run) << "the holder's lock is untouched";

    EXPECT_EQ(lock.release(*first), "");
    EXPECT_FALSE(fs::exists(lockDir()));
    // The same object is tried again after Held: a refused take leaves it fit for another one.
    EXPECT_EQ(other.take(*second), SiteLock::Taking::Taken) << other.said();
    EXPECT_EQ(other.release(*second), "");
    EXPECT_TRUE(lockFolders().empty());
}

// A lock that no run holds any more is taken over, with the line that says why; one that a run
// may still hold stays, naming it.
TEST_P(SiteLockTest, TakesOverOnlyWhatNoRunHolds)
{
    const std::string here = SiteLock::machineName();
    struct Case
    {
        const char* what;
        // A function and not a ready text, so that the process is ended and the times are read
        // just before the case runs, not while the table is built.
        std::function<void()> leave; // what is on the site before
        SiteLock::Taking taking;
        std::string said; // how the line begins, or a part of it
    };
    // The parent process stands for one that runs and is not this one. With its true start time it
    // holds the lock; with the start one higher, the number must belong to a different process and
    // the lock is taken over. With a boot id that is not this machine's, an unused number proves
    // nothing, so the lock stays held.
    const std::vector<Case> cases = {
        {"a process of this machine that no longer runs",
         [&] { putOwner(ownerText(here, endedPid(), "0badc0de", now())); }, SiteLock::Taking::TakenOver,
         "on this machine, which no longer runs: taken over."},
        {"an earlier run of this very process", [&] { putOwner(ownerText(here, ::getpid(), "0badc0de", now())); },
         SiteLock::Taking::TakenOver, "The site's lock was left by an earlier run of this process"},
        {"another machine's, refreshed just now", [&] { putOwner(ownerText("elsewhere", 4242, "0badc0de", now())); },
         SiteLock::Taking::Held, "process 4242 on elsewhere has held it since "},
        {"another machine's, not refreshed for two hours by the server's clock",
         [&] {
             // Here the owner's text and the file's time agree on two hours. The next two cases
             // set them against each other: old text in a fresh file is held, fresh text in an old
             // file is taken over. So the server's time of the file decides, and a wrong clock on
             // the other machine does no harm.
             putOwner(ownerText("elsewhere", 4242, "0badc0de", now() - 7200));
             ageBy(lockDir() / kLockOwnerName, std::chrono::hours(2));
         },
         SiteLock::Taking::TakenOver, "The site's lock of process 4242 on elsewhere was last refreshed "},
        {"another machine's whose clock is two hours behind, written just now",
         [&] { putOwner(ownerText("elsewhere", 4242, "0badc0de", now() - 7200)); }, SiteLock::Taking::Held,
         "process 4242 on elsewhere has held it since "},
        {"another machine's whose clock is two hours ahead, written two hours ago",
         [&] {
             putOwner(ownerText("elsewhere", 4242, "0badc0de", now()));
             ageBy(lockDir() / kLockOwnerName, std::chrono::hours(2));
         },
         SiteLock::Taking::TakenOver, "The site's lock of process 4242 on elsewhere was last refreshed "},
        {"a zombie of this machine, ended but not reaped",
         [&] { putOwner(ownerOf(here, zombie(), {}, 0)); }, SiteLock::Taking::TakenOver,
         "on this machine, which no longer runs: taken over."},
        {"a number of this machine now used by another process",
         [&] { putOwner(ownerOf(here, ::getppid(), currentBootId(), startOf(::getppid()) + 1)); },
         SiteLock::Taking::TakenOver, "on this machine, which no longer runs: taken over."},
        {"a process of this machine that runs, as an earlier version names it",
         [&] { putOwner(ownerOf(here, ::getppid(), {}, 0)); }, SiteLock::Taking::Held,
         "process " + std::to_string(::getppid()) + " on " + here + " has held it since "},
        {"a process of this machine that runs, named with its start",
         [&] { putOwner(ownerOf(here, ::getppid(), currentBootId(), startOf(::getppid()))); }, SiteLock::Taking::Held,
         "process " + std::to_string(::getppid()) + " on " + here + " has held it since "},
        {"another boot under this machine's name (a clone), its number unused here",
         [&] { putOwner(ownerOf(here, endedPid(), "0123456789abcdef0123456789abcdef", 77)); }, SiteLock::Taking::Held,
         " on " + here + " has held it since "},
        {"a process number beyond any a process can have, which would wrap to 1",
         [&] {
             // 4294967297 is 2^32 + 1, which cut to 32 bits is 1, a process that runs. The 7
             // replaced characters are "pid=1" with the line break on each side, so no other line
             // can match. The owner must count as unreadable, and as its file is fresh the lock is
             // held.
             std::string text = ownerText(here, 1, "0badc0de", now());
             putOwner(text.replace(text.find("\npid=1\n"), 7, "\npid=4294967297\n"));
         },
         SiteLock::Taking::Held, "a run that left no readable owner in "},
        {"an empty owner file of just now", [&] { putOwner(""); }, SiteLock::Taking::Held,
         "a run that left no readable owner in "},
        {"an empty owner file two hours old",
         [&] {
             // Nothing can be read from an empty file, so its age alone is left to decide; the
             // case before it, with a fresh one, is held.
             putOwner("");
             ageBy(lockDir() / kLockOwnerName, std::chrono::hours(2));
         },
         SiteLock::Taking::TakenOver, "names no run and dates from "},
        {"an owner file that is no owner's", [&] { putOwner("hello\n"); }, SiteLock::Taking::Held,
         "a run that left no readable owner in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The zombie of an earlier case is reaped before the next state is made, never between
        // leave and take, where its case still needs it.
        reapZombies();
        c.leave();
        // Has to be read after leave and before take, since it is what a refused attempt must have
        // left unchanged.
        const std::string before = ownerOnDisk();
        const std::unique_ptr<FtpLink> link = connect();
        SiteLock lock(m_folder);
        EXPECT_EQ(lock.take(*link), c.taking) << lock.said();
        // Looks for the words anywhere in the line, because some cases give its beginning and
        // others a part from its middle.
        EXPECT_NE(lock.said().find(c.said), std::string::npos) << lock.said();
        if (c.taking == SiteLock::Taking::TakenOver) {
            const std::optional<LockOwner> owner = LockOwner::parse(ownerOnDisk());
            ASSERT_TRUE(owner) << ownerOnDisk();
            EXPECT_EQ(owner->pid, static_cast<long>(::getpid()));
            EXPECT_EQ(lockFolders(), std::vector<std::string>{kLockFolderName}) << "nothing moved aside is left";
            // Releasing removes the lock this run has taken over, so the next case starts on a
            // site without one.
            EXPECT_EQ(lock.release(*link), "");
        } else {
            EXPECT_EQ(ownerOnDisk(), before) << "the lock is untouched";
            EXPECT_NE(lock.hint().find(kLockFolderName), std::string::npos) << lock.hint();
            // This run never owned the lock and so cannot release it; the test removes it by hand,
            // or the next case would meet it.
            fs::remove_all(lockDir());
        }
        EXPECT_TRUE(lockFolders().empty());
    }
    reapZombies();
}

// A folder without an owner file: by the folder's own time where the server gives one, else it
// counts as held and the line says so.
TEST_P(SiteLockTest, AFolderWithoutAnOwnerGoesByItsOwnTime)
{
    m_peer->makeDir(std::string("site/") + kLockFolderName);
    // Ages the folder last of all, because making a file in it would renew its time.
    ageBy(lockDir(), std::chrono::hours(2));
    const std::unique_ptr<FtpLink> link = connect();
    SiteLock lock(m_folder);
    if (GetParam().givesFolderTimes) {
        // Over SFTP the folder's own time shows the two hours, which is enough to take it over
        // although no owner is named.
        EXPECT_EQ(lock.take(*link), SiteLock::Taking::TakenOver) << lock.said();
        EXPECT_NE(lock.said().find("names no run and dates from "), std::string::npos) << lock.said();
        EXPECT_EQ(lock.release(*link), "");
        EXPECT_TRUE(lockFolders().empty());
    } else {
        EXPECT_EQ(lock.take(*link), SiteLock::Taking::Held) << lock.said();
        EXPECT_NE(lock.said().find("the server does not say since when, so it counts as held"), std::string::npos)
            << lock.said();
        EXPECT_EQ(lock.hint(), "The server gives no time of the lock, or of a file written beside it, so the lock is "
                               "not taken over for its age. If no run holds it any more, remove the folder "
                               + m_folder + kLockFolderName + " from the site and try again.");
        // The refused attempt must not leave an owner file of its own in a folder it does not
        // hold.
        EXPECT_TRUE(fs::is_empty(lockDir()));
    }
}

// Refreshed while the run goes; a lock another run has taken over meanwhile is said once and
// left to that run.
TEST_P(SiteLockTest, ARefreshWritesTheOwnerAnewAndNoticesATakeOver)
{
    const std::unique_ptr<FtpLink> link = connect();
    // With zero as the first of the times a refresh is due at once, so the test need not wait for
    // one.
    SiteLock lock(m_folder, LockTimes{std::chrono::seconds(0), std::chrono::seconds(3600)});
    ASSERT_EQ(lock.take(*link), SiteLock::Taking::Taken) << lock.said();
    std::optional<LockOwner> owner = LockOwner::parse(ownerOnDisk());
    ASSERT_TRUE(owner);
    // Puts the time on disk half an hour back while keeping the run, so the lock still knows the
    // file as its own. Without this step the time written by take would pass the check below even
    // if the refresh wrote nothing.
    owner->refreshed -= 1800;
    putOwner(owner->format());

    EXPECT_EQ(lock.refreshIfDue(*link), "");
    const std::optional<LockOwner> refreshed = LockOwner::parse(ownerOnDisk());
    ASSERT_TRUE(refreshed) << ownerOnDisk();
    EXPECT_EQ(refreshed->run, owner->run);
    // A refresh moves only the time of the refresh; the time since when the run has held the lock
    // stays.
    EXPECT_EQ(refreshed->since, owner->since);
    EXPECT_LE(now() - refreshed->refreshed, 60);

    const std::string theirs = ownerText("elsewhere", 77, "feedf00d", now());
    // Another run's owner now stands in the file, which is all a run can see of a takeover.
    putOwner(theirs);
    EXPECT_EQ(lock.refreshIfDue(*link), "The site's lock was taken over meanwhile by process 77 on elsewhere.");
    EXPECT_EQ(lock.refreshIfDue(*link), "") << "said once";
    // The release speaks again although the refresh has already told of the takeover, and it must
    // not remove a folder that now belongs to the other run.
    EXPECT_EQ(lock.release(*link), "The site's lock was taken over meanwhile by process 77 on elsewhere; it is left to "
                                   "that run.");
    EXPECT_EQ(ownerOnDisk(), theirs);
}

// Only a real folder is the lock: a link in its place (to a folder outside the site, holding the
// owner of a process that has ended) or a file fails the site with a line that says so, and
// nothing is removed through it.
TEST_P(SiteLockTest, ALinkOrAFileInTheLocksPlaceIsNeverUsed)
{
    // The same owner in a real folder would be taken over, as its process has ended. Anything but
    // Failed below would therefore show that the link was followed or the file was read as an
    // owner.
    const std::string outsideOwner = ownerText(SiteLock::machineName(), endedPid(), "0badc0de", now());
    m_peer->put("outside/" + std::string(kLockOwnerName), outsideOwner);
    struct Case
    {
        const char* what;
        std::function<void()> leave;
    };
    // The link's target is relative to the folder it lies in, so "../outside" leads from the site
    // to the folder beside it.
    const std::vector<Case> cases = {
        {"a link to a folder outside the site", [&] { fs::create_directory_symlink("../outside", lockDir()); }},
        {"a file", [&] { m_peer->put(std::string("site/") + kLockFolderName, outsideOwner); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.leave();
        const std::unique_ptr<FtpLink> link = connect();
        SiteLock lock(m_folder);
        EXPECT_EQ(lock.take(*link), SiteLock::Taking::Failed) << lock.said();
        EXPECT_EQ(lock.said(), "The site's lock " + m_folder + kLockFolderName
                                   + " is a link or a file, not a folder, and is not used. Remove it from the site and "
                                     "try again.");
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(readFile(m_peer->home() / "outside" / kLockOwnerName), outsideOwner);
        EXPECT_EQ(lockFolders(), std::vector<std::string>{kLockFolderName}) << "nothing moved aside";
        // is_symlink looks at the link itself and not at its target, so this shows that the
        // refused entry is still in place.
        EXPECT_TRUE(fs::is_symlink(lockDir()) || fs::is_regular_file(lockDir()));
        // Removes only the link, never what it points to, so the folder outside is there for the
        // next case.
        fs::remove(lockDir());
    }
}

// A takeover that cannot empty the old lock (a file of someone's in it) says what it left.
TEST_P(SiteLockTest, AnOldLockThatCannotBeEmptiedIsNamedInTheLog)
{
    putOwner(ownerText(SiteLock::machineName(), endedPid(), "0badc0de", now()));
    // A folder that still holds a file cannot be removed, so the old lock, once moved aside, has
    // to stay on the site.
    m_peer->put(std::string("site/") + kLockFolderName + "/notes.txt", "mine\n");
    const std::unique_ptr<FtpLink> link = connect();
    SiteLock lock(m_folder);
    ASSERT_EQ(lock.take(*link), SiteLock::Taking::TakenOver) << lock.said();
    std::vector<std::string> left = lockFolders();
    ASSERT_EQ(left.size(), 2u) << ::testing::PrintToString(left);
    // A directory is listed in no particular order, so the old lock is picked as the one whose
    // name is not exactly the lock's.
    const std::string aside = left[0] == kLockFolderName ? left[1] : left[0];
    // Stops at the opening bracket, since the reason inside it may differ from server to server;
    // the words after it are checked separately.
    EXPECT_NE(lock.said().find("The old lock stays on the site as " + m_folder + aside + " ("), std::string::npos)
        << lock.said();
    EXPECT_NE(lock.said().find("): remove that folder."), std::string::npos) << lock.said();
    EXPECT_EQ(lock.release(*link), "");
}

// The loser of a race for the lock reads the winner's owner file, which comes just after the
// folder, and names the winner.
TEST_P(SiteLockTest, TheLoserOfARaceNamesTheWinner)
{
    m_peer->makeDir(std::string("site/") + kLockFolderName);
    const std::string theirs = ownerText("elsewhere", 4242, "feedf00d", now());
    // Plays the winner of the race, whose folder is there 600 ms before its owner file. The loser
    // has to look again for the owner and not judge the empty folder at once. If connecting takes
    // longer than that, the owner is already there and the result is the same.
    std::thread winner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        putOwner(theirs);
    });
    const std::unique_ptr<FtpLink> link = connect();
    SiteLock lock(m_folder);
    const SiteLock::Taking taking = lock.take(*link);
    // Joined before the checks, so that the owner file is written by the time the disk is read and
    // the thread does not outlive the text it uses.
    winner.join();
    EXPECT_EQ(taking, SiteLock::Taking::Held) << lock.said();
    EXPECT_EQ(lock.said().rfind("process 4242 on elsewhere has held it since ", 0), 0u) << lock.said();
    EXPECT_EQ(ownerOnDisk(), theirs);
}

// The names end up in test names, hence the underscores in place of spaces or dashes. Only the
// SFTP server is marked as giving folder times, so the others take the Held branch of the test for
// a folder without an owner.
INSTANTIATE_TEST_SUITE_P(
    Peers, SiteLockTest,
    ::testing::Values(
        PeerKind{"pyftpdlib", [](std::string&) -> std::unique_ptr<FtpPeer> { return std::make_unique<PyftpdlibPeer>(); },
                 false},
        PeerKind{"vsftpd", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return VsftpdPeer::start(skipReason); },
                 false},
        // A host that hides our names from listings: the lock's kind is told by entering it.
        PeerKind{"vsftpd_hiding_ht_names",
                 [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                     VsftpdPeer::Options options;
                     options.hideFiles = "{.ht*}";
                     return VsftpdPeer::start(skipReason, options);
                 },
                 false},
        PeerKind{"pureftpd",
                 [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return PureFtpdPeer::start(skipReason); }, false},
        PeerKind{"proftpd",
                 [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return ProftpdPeer::start(skipReason); }, false},
        PeerKind{"sshd_sftp", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return SshdPeer::start(skipReason); },
                 true}),
    [](const ::testing::TestParamInfo<PeerKind>& info) { return std::string(info.param.name); });

// A host that gives no file times (ProFTPD with MDTM denied): another machine's lock is never
// taken for old, whatever its owner file says, and the hint says which folder to remove; a lock
// of a process of this machine that has ended needs no time and is taken over.
TEST(SiteLockWithoutServerTimes, AnotherMachinesLockIsHeldAndTheHintSaysWhatToRemove)
{
    ProftpdPeer::Options options;
    options.deniedCommands = "MDTM";
    std::string skipReason;
    const std::unique_ptr<ProftpdPeer> peer = ProftpdPeer::start(skipReason, options);
    if (!peer)
        GTEST_SKIP() << skipReason;
    const std::string folder = peer->remoteHome() + (peer->remoteHome().back() == '/' ? "" : "/") + "site/";
    const fs::path owner = peer->home() / "site" / kLockFolderName / kLockOwnerName;
    TransferSession session;
    const std::unique_ptr<FtpLink> link = session.connect(peer->connectSettings());

    // Text and file are both two hours old, which the other servers' tests expect to be taken
    // over. The refused MDTM is the difference that makes it Held here.
    const std::string theirs = ownerText("elsewhere", 4242, "0badc0de", now() - 7200);
    peer->put(std::string("site/") + kLockFolderName + "/" + kLockOwnerName, theirs);
    fs::last_write_time(owner, fs::last_write_time(owner) - std::chrono::hours(2));
    SiteLock lock(folder);
    EXPECT_EQ(lock.take(*link), SiteLock::Taking::Held) << lock.said();
    EXPECT_EQ(lock.said().rfind("process 4242 on elsewhere has held it since ", 0), 0u) << lock.said();
    EXPECT_EQ(lock.hint(), "The server gives no time of the lock, or of a file written beside it, so the lock is not "
                           "taken over for its age. If no run holds it any more, remove the folder "
                               + folder + kLockFolderName + " from the site and try again.");
    EXPECT_EQ(readFile(owner), theirs);
    // The hint speaks of a file written beside the lock to learn the server's time; none with that
    // name may stay on the site after the attempt.
    for (const auto& entry : fs::directory_iterator(peer->home() / "site"))
        EXPECT_NE(entry.path().filename().string().rfind(".htupormiva-clock-", 0), 0u) << entry.path();

    // The file on disk is fresh and the server still gives no times, so only the ended process can
    // be the reason for the takeover.
    peer->put(std::string("site/") + kLockFolderName + "/" + kLockOwnerName,
              ownerText(SiteLock::machineName(), endedPid(), "0badc0de", now()));
    SiteLock next(folder);
    EXPECT_EQ(next.take(*link), SiteLock::Taking::TakenOver) << next.said();
    EXPECT_EQ(next.release(*link), "");
}

TEST(LockOwner, ReadsBackWhatItWritesAndNothingElse)
{
    // With no boot and a started of 0 the text leaves both lines out, so it looks like an earlier
    // version's. The times are ten minutes apart, 600 seconds, which the text shows as 08:00 and
    // 08:10.
    LockOwner owner{"box", 123, "abcd0123", 1800000000, 1800000600, {}, 0};
    const std::optional<LockOwner> back = LockOwner::parse(owner.format());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->host, "box");
    EXPECT_EQ(back->pid, 123);
    EXPECT_EQ(back->run, "abcd0123");
    EXPECT_EQ(back->since, 1800000000);
    EXPECT_EQ(back->refreshed, 1800000600);
    EXPECT_EQ(owner.format(), "upormiva site lock\nhost=box\npid=123\nrun=abcd0123\nsince=2027-01-15T08:00:00Z\n"
                              "refreshed=2027-01-15T08:10:00Z\n");

    // Line ends with a CR are read too, and none of it may stay in a value. The text also lacks
    // the since line, which is not required.
    const std::string crlf = "upormiva site lock\r\nhost=box\r\npid=9\r\nrun=r\r\nrefreshed=2027-01-15T08:10:00Z\r\n";
    const std::optional<LockOwner> windows = LockOwner::parse(crlf);
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->since, windows->refreshed) << "no since: the time it was written";
    EXPECT_TRUE(windows->boot.empty());
    EXPECT_EQ(windows->started, 0u) << "an earlier version's file says neither";
    // 2147483647 is 2^31 - 1, the highest number accepted; one more is among the refused texts
    // below.
    EXPECT_EQ(LockOwner::parse("upormiva site lock\nhost=box\npid=2147483647\nrun=r\nrefreshed=2027-01-15T08:10:00Z\n")->pid,
              2147483647);

    // With both set, boot and started are written between pid and run, and they must read back
    // unchanged.
    const LockOwner which{"box", 123, "abcd0123", 1800000000, 1800000600, "0f1e2d3c", 987654321};
    EXPECT_EQ(which.format(), "upormiva site lock\nhost=box\npid=123\nboot=0f1e2d3c\nstarted=987654321\nrun=abcd0123\n"
                              "since=2027-01-15T08:00:00Z\nrefreshed=2027-01-15T08:10:00Z\n");
    const std::optional<LockOwner> whichBack = LockOwner::parse(which.format());
    ASSERT_TRUE(whichBack);
    EXPECT_EQ(whichBack->boot, "0f1e2d3c");
    EXPECT_EQ(whichBack->started, 987654321u);
    // Each text departs from a readable one in a single point: no heading, a missing host or run,
    // a number with a letter after it, a number out of range, an empty boot, or a time that is
    // none. As refreshed is written last, a file cut short loses the end of that line and is
    // refused, so half an owner is never taken for a whole one.
    for (const std::string& text : {std::string(), std::string("host=box\npid=9\nrun=r\nrefreshed=2027-01-15T08:10:00Z\n"),
                                    std::string("upormiva site lock\nhost=box\npid=9x\nrun=r\nrefreshed=2027-01-15T08:10:00Z\n"),
                                    std::string("upormiva site lock\nhost=box\npid=-4\nrun=r\nrefreshed=2027-01-15T08:10:00Z\n"),
                                    std::string("upormiva site lock\nhost=box\npid=9\nrefreshed=2027-01-15T08:10:00Z\n"),
                                    std::string("upormiva site lock\nhost=box\npid=9\nrun=r\nrefreshed=soon\n"),
                                    std::string("upormiva site lock\npid=9\nrun=r\nrefreshed=2027-01-15T08:10:00Z\n"),
                                    // beyond pid_t: cast, 4294967297 would be process 1
                                    std::string("upormiva site lock\nhost=box\npid=4294967297\nrun=r\nrefreshed=2027-01-15T08:10:00Z\n"),
                                    std::string("upormiva site lock\nhost=box\npid=2147483648\nrun=r\nrefreshed=2027-01-15T08:10:00Z\n"),
                                    std::string("upormiva site lock\nhost=box\npid=99999999999999999999999\nrun=r\nrefreshed=2027-01-15T08:10:00Z\n"),
                                    std::string("upormiva site lock\nhost=box\npid=0\nrun=r\nrefreshed=2027-01-15T08:10:00Z\n"),
                                    std::string("upormiva site lock\nhost=box\npid=9\nstarted=12x\nrun=r\nrefreshed=2027-01-15T08:10:00Z\n"),
                                    std::string("upormiva site lock\nhost=box\npid=9\nboot=\nrun=r\nrefreshed=2027-01-15T08:10:00Z\n"),
                                    // cut while it was being written
                                    std::string("upormiva site lock\nhost=box\npid=9\nboot=ab\nstarted=123\nrun=r\nsince=2027-01-15T08:00:00Z\nrefreshed=2027-01-15T08:1")}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(LockOwner::parse(text));
    }
}

// No cleanup of ours takes the lock for one of its names, and a journal naming it names nothing.
TEST(SiteLockName, IsNoNameThatACleanupRemoves)
{
    EXPECT_FALSE(isTemporaryName(std::string("/site/") + kLockFolderName));
    EXPECT_FALSE(isKeptName(std::string("/site/") + kLockFolderName));
    // A lock moved aside has something added to its name, and a cleanup must not take that one for
    // a temporary file either.
    EXPECT_FALSE(isTemporaryName(std::string("/site/") + kLockFolderName + "-0badc0de"));
    // The first line is the journal's heading. The other two name the lock folder and the owner
    // file in it, and both must be dropped, or a cleanup that follows a journal could remove a
    // lock in use.
    EXPECT_EQ(journalNames("/site", {"upormiva temporary files", kLockFolderName,
                                     std::string(kLockFolderName) + "/" + kLockOwnerName}),
              std::vector<std::string>{});
}
