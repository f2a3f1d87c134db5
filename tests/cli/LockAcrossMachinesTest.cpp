/*
 * Holds a site's lock from the test process and starts the command line program as if from another
 * machine, to see that it backs off. SetUp picks a server from the test's parameter, builds a
 * release to update to, puts an older site on the server and writes the list that names it. The
 * test takes the lock over its own link, runs the second program to its end, compares the site's
 * files with what they were, and only then releases the lock. The same steps run against four FTP
 * servers, and one that cannot be started here is skipped with its reason.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "net/FtpLink.h"
#include "net/TransferSession.h"
#include "tests/cli/ChildProcess.h"
#include "tests/net/FtpPeer.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/net/PyftpdlibPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempDir.h"
#include "upload/SiteLock.h"

namespace fs = std::filesystem;

namespace {

struct LockPeer
{
    const char* name;
    // Returns null when the server cannot run here and leaves the reason in skipReason, which
    // SetUp passes on as the skip message.
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> make;

    // GoogleTest prints a parameter through this operator, so a failure shows the server's name
    // instead of the bytes of the struct.
    friend std::ostream& operator<<(std::ostream& out, const LockPeer& p) { return out << p.name; }
};

} // namespace

// A second machine whose clock is two hours ahead (faketime) and whose name is its own (a UTS
// namespace) runs upormiva-cli against a site that an update of this machine holds: the lock
// is fresh by the server's clock, so that run is refused with the holder named, and nothing of
// the site changes.
class LockAcrossMachines : public ::testing::TestWithParam<LockPeer>
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a host name of its own (unshare --uts) needs root";
        if (!fs::exists("/usr/bin/faketime") || !fs::exists("/usr/bin/unshare"))
            GTEST_SKIP() << "faketime or unshare is not installed";
        std::string skipReason;
        m_peer = GetParam().make(skipReason);
        if (!m_peer)
            GTEST_SKIP() << skipReason;
        const int made = runProgram({{"/usr/bin/python3", std::string(UPORMIVA_SOURCE_DIR) + "/demo/make_samples.py",
                                      "release", (m_release.root() / "ormiva").string()},
                                     {}, {}, m_dir / "make"});
        ASSERT_EQ(made, 0);
        // Older than the 2.1.57 the samples hold, so an update that got past the lock would have
        // work to do and would change this file.
        m_peer->put("site/version.txt", "2.1.50");
        m_peer->put("site/t_index.php", "<html><!-- the owner's own --></html>\n");
        // Ends the home in exactly one slash before the site is appended: "/" gives "/site/" and
        // "/home/u" gives "/home/u/site/". The test relies on the slash at the end of m_folder
        // when it appends the lock folder's name to it.
        std::string home = m_peer->remoteHome();
        if (home.back() != '/')
            home += '/';
        m_folder = home + "site/";
        fs::create_directories(m_dir / "tmp");
        writeFile(m_dir / "sites.ini", "[Site1]\r\nName=Album\r\nServer=127.0.0.1\r\nPort=" + std::to_string(m_peer->port())
                                           + "\r\nPassive=1\r\nUser=" + m_peer->user() + "\r\nPassword="
                                           + m_peer->password() + "\r\nPath=" + m_folder + "\r\n");
        fs::permissions(m_dir / "sites.ini", fs::perms::owner_read | fs::perms::owner_write);
    }

    // upormiva-cli as another machine would run it: its own host name, its clock two hours ahead.
    ChildProcess::Options otherMachine(const std::vector<std::string>& args)
    {
        ChildProcess::Options options;
        // With sh -c the first argument after the script becomes $0 and the rest "$@", so the
        // program's path and its options pass through without being quoted again. The new host
        // name lives only in the namespace unshare made, and this machine keeps its own. The &&
        // stops the run if the name cannot be set.
        options.argv = {"/usr/bin/unshare", "--uts", "/bin/sh", "-c",
                        "hostname other-machine && exec /usr/bin/faketime -f +2h \"$0\" \"$@\"", UPORMIVA_CLI_BINARY,
                        "--sites", (m_dir / "sites.ini").string()};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.environment["UPORMIVA_RELEASE_URL"] = m_release.url("/ormiva");
        options.environment["TMPDIR"] = (m_dir / "tmp").string();
        options.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
#if defined(__SANITIZE_ADDRESS__)
        // faketime preloads its library ahead of AddressSanitizer's runtime, which then refuses to start.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // Appended, so that options the caller already set stay in force; an unset variable counts
        // as empty text.
        options.environment["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
#endif
        // Counted up for each call, so two runs of one test never write their output to the same
        // folder.
        options.outputDir = m_dir / ("run" + std::to_string(++m_runs));
        return options;
    }

    std::string onDisk(const std::string& relative) const { return readFile(m_peer->home() / "site" / relative); }

    TempDir m_dir;
    HttpServer m_release;
    std::unique_ptr<FtpPeer> m_peer;
    std::string m_folder;
    int m_runs = 0;
};

TEST_P(LockAcrossMachines, AFastClockElsewhereNeverTakesALiveLock)
{
    TransferSession session;
    const std::unique_ptr<FtpLink> link = session.connect(m_peer->connectSettings());
    SiteLock held(m_folder);
    // The holder is this very process, which is why the refusal further down must give getpid()
    // and this machine's name.
    ASSERT_EQ(held.take(*link), SiteLock::Taking::Taken) << held.said();
    const std::string owner = std::string(kLockFolderName) + "/" + kLockOwnerName;
    // Read before the second run starts, to be compared byte for byte afterwards: a takeover that
    // wrote its own owner would show here even if the update then failed.
    const std::string ownerBefore = onDisk(owner);

    ChildProcess second(otherMachine({"update", "--all"}));
    EXPECT_EQ(second.wait(120), 1) << second.out() << second.err();
    const std::string out = second.out();
    EXPECT_NE(out.find("\nError: The site is locked by another run : process " + std::to_string(::getpid()) + " on "
                       + SiteLock::machineName() + " has held it since "),
              std::string::npos)
        << out << second.err();
    EXPECT_NE(out.find("remove the folder " + m_folder + kLockFolderName), std::string::npos) << out;
    // The exit status alone would not tell a refusal from a run that took the lock and failed
    // later, so the output must mention neither a takeover nor an updated site.
    EXPECT_EQ(out.find("taken over"), std::string::npos) << out;
    EXPECT_EQ(out.find("1 updated"), std::string::npos) << out;
    EXPECT_EQ(onDisk("version.txt"), "2.1.50");
    EXPECT_EQ(onDisk(owner), ownerBefore) << "the holder's lock is untouched";

    // Released only after the checks above, since they need a lock that is still held. An empty
    // string means there was no error.
    EXPECT_EQ(held.release(*link), "");
    EXPECT_FALSE(fs::exists(m_peer->home() / "site" / kLockFolderName));
    // Neither run may leave a file with this prefix in the site; rfind with position 0 matches at
    // the start of the name only.
    for (const auto& entry : fs::directory_iterator(m_peer->home() / "site"))
        EXPECT_NE(entry.path().filename().string().rfind(".htupormiva-clock-", 0), 0u) << entry.path();
}

// The last argument names each test after its peer. GoogleTest allows only letters, digits and
// underscores there, so the labels are written without a hyphen. The pyftpdlib entry ignores
// skipReason because make_unique does not return null.
INSTANTIATE_TEST_SUITE_P(
    Peers, LockAcrossMachines,
    ::testing::Values(
        LockPeer{"pyftpdlib", [](std::string&) -> std::unique_ptr<FtpPeer> { return std::make_unique<PyftpdlibPeer>(); }},
        LockPeer{"vsftpd", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return VsftpdPeer::start(skipReason); }},
        LockPeer{"pureftpd",
                 [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return PureFtpdPeer::start(skipReason); }},
        LockPeer{"proftpd",
                 [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return ProftpdPeer::start(skipReason); }}),
    [](const auto& info) { return std::string(info.param.name); });
