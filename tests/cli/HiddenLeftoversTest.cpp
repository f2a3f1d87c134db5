#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/ChildProcess.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

// A run killed while its files go up leaves them under temporary names that a host's vsftpd
// hides from every listing (hide_file={.ht*}): the next run still removes each one by the name
// its journal gives, and the journal goes only after them.
namespace {

constexpr const char* kJournal = ".htupormiva-journal";

// A temporary name of ours; not the site's manifest, the journal, the lock, nor the release the
// update keeps (its old files under kept names, and their map).
bool isOursTemporary(const fs::path& path)
{
    const std::string leaf = path.filename().string();
    return leaf.rfind(".htupormiva-", 0) == 0 && leaf != ".htupormiva-manifest" && leaf != kJournal
        && leaf.rfind(".htupormiva-old-", 0) != 0 && leaf != ".htupormiva-previous"
        && path.parent_path().filename() != ".htupormiva-lock";
}

// The temporary names of ours under folder, relative to it.
std::set<std::string> temporaryNamesUnder(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && isOursTemporary(entry.path()))
            names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

class HiddenLeftovers : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string skipReason;
        // Slow enough that a run is still sending its pictures when it is killed.
        m_peer = VsftpdPeer::start(skipReason, {.hideFiles = "{.ht*}", .maxBytesPerSecond = 8000});
        if (!m_peer)
            GTEST_SKIP() << skipReason;
        ASSERT_EQ(runProgram({{"/usr/bin/python3", std::string(UPORMIVA_SOURCE_DIR) + "/demo/make_samples.py",
                               "release", (m_release.root() / "ormiva").string()},
                              {}, {}, m_dir / "make"}),
                  0);
        m_peer->put("site/version.txt", "2.1.50");
        fs::create_directories(m_tmp);
        const fs::path list = m_dir / "sites.ini";
        writeFile(list, "[Site1]\r\nName=Hidden\r\nServer=127.0.0.1\r\nPort=" + std::to_string(m_peer->port())
                            + "\r\nPassive=1\r\nUser=" + m_peer->user() + "\r\nPassword=" + m_peer->password()
                            + "\r\nPath=" + m_peer->remoteHome() + "/site\r\n");
        fs::permissions(list, fs::perms::owner_read | fs::perms::owner_write);
        m_list = list.string();
    }

    ChildProcess::Options update()
    {
        ChildProcess::Options options;
        options.argv = {UPORMIVA_CLI_BINARY, "--sites", m_list, "update", "--all"};
        options.environment["UPORMIVA_RELEASE_URL"] = m_release.url("/ormiva");
        options.environment["TMPDIR"] = m_tmp.string();
        options.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
        options.outputDir = m_dir / ("run" + std::to_string(++m_runs));
        return options;
    }

    fs::path site() const { return m_peer->home() / "site"; }

    // Bounded: until a picture is part way up under its temporary name, beside what arrived whole.
    bool partWayUp() const
    {
        for (int i = 0; i < 3000; ++i) {
            for (const auto& entry : fs::recursive_directory_iterator(site())) {
                if (entry.is_regular_file() && isOursTemporary(entry.path()) && entry.file_size() >= 2000
                    && entry.file_size() < 20000 && temporaryNamesUnder(site()).size() >= 3)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TempDir m_dir;
    fs::path m_tmp = m_dir / "tmp";
    HttpServer m_release;
    std::unique_ptr<VsftpdPeer> m_peer;
    std::string m_list;
    int m_runs = 0;
};

} // namespace

TEST_F(HiddenLeftovers, AKilledRunsTemporaryNamesAreRemovedByNameBeforeItsJournal)
{
    ChildProcess killed(update());
    ASSERT_TRUE(partWayUp()) << killed.err() << killed.out();
    killed.signal(SIGKILL);
    killed.wait(10);
    const std::set<std::string> left = temporaryNamesUnder(site());
    ASSERT_GE(left.size(), 3u);
    ASSERT_TRUE(fs::exists(site() / kJournal)) << "the journal names what is under way";

    ChildProcess next(update());
    ASSERT_EQ(next.wait(), 0) << next.err() << next.out();

    EXPECT_EQ(temporaryNamesUnder(site()), std::set<std::string>{}) << next.out();
    EXPECT_FALSE(fs::exists(site() / kJournal));
    EXPECT_EQ(readFile(site() / "version.txt"), "2.1.57");
    // Each name the killed run left was removed by name, before the journal that gave it.
    const std::string log = m_peer->log();
    const std::size_t journalGone = log.find("\"DELE " + (fs::path(m_peer->remoteHome()) / "site" / kJournal).string() + "\"");
    ASSERT_NE(journalGone, std::string::npos) << log;
    for (const std::string& name : left) {
        SCOPED_TRACE(name);
        const std::size_t removed = log.find("\"DELE " + (fs::path(m_peer->remoteHome()) / "site" / name).string() + "\"");
        ASSERT_NE(removed, std::string::npos);
        EXPECT_LT(removed, journalGone);
    }
}
