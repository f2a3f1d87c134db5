#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/ConnectSettings.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "net/TransferError.h"
#include "net/TransferSession.h"
#include "tests/net/SilentListener.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A wait hook that notes when it was asked and abandons the transfer at its abandonAt-th call.
struct CountingHook
{
    int abandonAt;
    int calls = 0;
    bool sawSending = false;
    std::set<std::thread::id> threads{}; // where it was asked: only ever the caller's
    Clock::duration longestGap{};
    Clock::time_point last = Clock::now();

    WaitHook hook()
    {
        return [this](bool sendingFile) {
            const auto now = Clock::now();
            longestGap = std::max(longestGap, now - last);
            last = now;
            sawSending = sawSending || sendingFile;
            threads.insert(std::this_thread::get_id());
            return ++calls >= abandonAt ? WaitAnswer::Abandon : WaitAnswer::GoOn;
        };
    }
};

// The hook is asked while a server says nothing, so often that a window can stay alive on it
// (the goal is every 100 ms; the bound here is wide of it), and its Abandon ends the wait at once.
TEST(WaitHookTest, AskedOftenWhileAServerIsSilentAndAbandonsAtOnce)
{
    SilentListener silent;
    const std::string port = std::to_string(silent.port());
    struct Case
    {
        const char* label;
        std::function<void(TransferSession&)> wait;
    };
    const std::vector<Case> cases = {
        {"an HTTP fetch", [&](TransferSession& s) { s.FetchUrl("http://127.0.0.1:" + port + "/version.txt", 0); }},
        {"an FTP login", [&](TransferSession& s) { s.ConnectFtp("127.0.0.1", "user", "secret", silent.port(), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransferSession session;
        CountingHook counting{10};
        session.setWaitHook(counting.hook());
        const auto started = Clock::now();
        try {
            c.wait(session);
            ADD_FAILURE() << "the silent server answered";
        } catch (const TransferError& e) {
            EXPECT_EQ(e.code(), CURLE_ABORTED_BY_CALLBACK) << e.text();
        }
        EXPECT_EQ(counting.calls, 10) << "no call after the Abandon";
        EXPECT_LT(counting.longestGap, std::chrono::milliseconds(500));
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << "ten calls, not a time-out";
        EXPECT_FALSE(counting.sawSending);
        EXPECT_EQ(counting.threads, std::set<std::thread::id>{std::this_thread::get_id()})
            << "the connection waits on a thread of its own; its hook is the caller's";
    }
}

// The notice before a login in clear comes once, on the thread that drives the link (the
// connection's own thread hears the greeting), and before the login has ended; so do the hook's
// calls of every later operation.
TEST(WaitHookTest, TheNoticeBeforeAClearLoginComesOnceOnTheCallersThread)
{
    FtpServer ftp;
    TempDir dir;
    writeFile(dir / "page.php", "<?php echo 1;\n");
    TransferSession session;
    std::set<std::thread::id> hookThreads;
    session.setWaitHook([&](bool) {
        hookThreads.insert(std::this_thread::get_id());
        return WaitAnswer::GoOn;
    });
    ConnectSettings settings;
    settings.server = "127.0.0.1";
    settings.port = ftp.port();
    settings.user = ftp.user();
    settings.password = ftp.password();
    std::unique_ptr<LinkTask> login;
    int told = 0;
    std::thread::id toldOn;
    bool loginHadEnded = false;
    settings.beforeClearLogin = [&] {
        ++told;
        toldOn = std::this_thread::get_id();
        loginHadEnded = login == nullptr || login->ended();
    };
    const auto link = session.prepareLink(settings);
    login = link->beginLogin();

    EXPECT_FALSE(login->finish().failed());
    link->finishLogin();

    EXPECT_EQ(told, 1);
    EXPECT_EQ(toldOn, std::this_thread::get_id());
    EXPECT_FALSE(loginHadEnded);
    EXPECT_TRUE(link->MakeRemoteDir("site"));
    EXPECT_TRUE(link->UploadFile((dir / "page.php").string(), "site/page.php", false));
    EXPECT_TRUE(link->RemoteFileExists("site/page.php"));
    EXPECT_FALSE(link->beginListing("site")->finish().failed());
    link->Close();
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(hookThreads.empty() || hookThreads == std::set<std::thread::id>{std::this_thread::get_id()});
}

// A download abandoned halfway costs the link its connection, not its use: the next operation
// logs in again.
TEST(WaitHookTest, LinkWorksAgainAfterAnAbandonedDownload)
{
    FtpServer ftp;
    writeFile(ftp.home() / "version.txt", "2.1.50\r\n");
    writeFile(ftp.home() / "big.bin", "");
    fs::resize_file(ftp.home() / "big.bin", 500u << 20);
    TransferSession session;
    bool abandon = false;
    session.setWaitHook([&](bool) { return abandon ? WaitAnswer::Abandon : WaitAnswer::GoOn; });
    const auto link = session.ConnectFtp("127.0.0.1", ftp.user(), ftp.password(), ftp.port(), 1);

    const auto big = link->OpenRemoteFile("big.bin", FtpLink::Access::Read);
    std::size_t total = 0;
    std::vector<char> buffer(64 * 1024);
    try {
        for (;;) {
            const std::size_t n = big->ReadBlock(buffer.data(), buffer.size());
            ASSERT_NE(n, 0u) << "the whole file came before the hook could abandon it";
            total += n;
            abandon = total > (1u << 20);
        }
    } catch (const TransferError& e) {
        EXPECT_EQ(e.code(), CURLE_ABORTED_BY_CALLBACK) << e.text();
    }
    EXPECT_LT(total, 500u << 20);
    big->Close();

    abandon = false;
    EXPECT_TRUE(link->SetRemoteDir("/"));
    const auto version = link->OpenRemoteFile("version.txt", FtpLink::Access::Read);
    std::string line;
    EXPECT_TRUE(version->ReadLine(line));
    EXPECT_EQ(line, "2.1.50");
}

} // namespace
