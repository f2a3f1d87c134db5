#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "net/FtpLink.h"
#include "net/RenameBatch.h"
#include "net/TransferSession.h"
#include "tests/net/PyftpdlibPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/TestBytes.h"

// Renames with their commands in a row, on a connection libcurl logged in (TLS included) and
// then handed over: on each real server every file is renamed, a missing one is refused at
// RNFR, and the link the batch replaced takes no more work.
namespace {

using Result = RenameBatch::Result;

struct BatchPeer
{
    const char* name;
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> start;

    friend std::ostream& operator<<(std::ostream& out, const BatchPeer& p) { return out << p.name; }
};

std::unique_ptr<FtpPeer> vsftpd(std::string& skipReason, ConnectSettings::Encryption tls)
{
    VsftpdPeer::Options options;
    options.tls = tls;
    return VsftpdPeer::start(skipReason, options);
}

std::string join(const std::string& folder, const std::string& name)
{
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Takes every answer until the batch has none to come, for at most about 20 seconds.
std::map<std::size_t, RenameBatch::Answer> answersOf(RenameBatch& batch)
{
    std::map<std::size_t, RenameBatch::Answer> answers;
    for (int i = 0; i < 400 && batch.busy(); ++i) {
        batch.waitForAnswers(std::chrono::milliseconds(50));
        for (RenameBatch::Answer& a : batch.takeAnswers())
            answers[a.id] = a;
    }
    return answers;
}

class RenamesInARow : public ::testing::TestWithParam<BatchPeer>
{
};

} // namespace

TEST_P(RenamesInARow, RenamesEveryFileAndRefusesAMissingOne)
{
    std::string skipReason;
    const auto peer = GetParam().start(skipReason);
    if (!peer)
        GTEST_SKIP() << skipReason;
    // More files than pairs go at once, so the window opens all the way and moves on.
    constexpr std::size_t kFiles = 2 * RenameBatch::kMostPairs + 5;
    constexpr std::size_t kMissing = 7;
    for (std::size_t i = 0; i < kFiles; ++i) {
        if (i != kMissing)
            peer->put("site/new" + std::to_string(i) + ".php", "file " + std::to_string(i));
    }
    TransferSession session;
    std::unique_ptr<FtpLink> link = session.connect(peer->connectSettings());
    const std::string site = join(peer->remoteHome(), "site");

    std::unique_ptr<RenameBatch> batch = link->beginRenameBatch();
    ASSERT_NE(batch, nullptr);
    for (std::size_t i = 0; i < kFiles; ++i)
        batch->add(i, join(site, "new" + std::to_string(i) + ".php"), join(site, "old" + std::to_string(i) + ".php"));
    batch->finish();
    const auto answers = answersOf(*batch);

    EXPECT_FALSE(batch->broken()) << batch->why();
    ASSERT_EQ(answers.size(), kFiles);
    for (std::size_t i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        const RenameBatch::Answer& a = answers.at(i);
        if (i == kMissing) {
            EXPECT_EQ(a.result, Result::Refused);
            EXPECT_TRUE(a.sourceRefused);
            EXPECT_EQ(a.code, 550);
            EXPECT_EQ(a.text.rfind("550", 0), 0u) << a.text;
            continue;
        }
        EXPECT_EQ(a.result, Result::Done);
        EXPECT_EQ(readFile(peer->home() / "site" / ("old" + std::to_string(i) + ".php")), "file " + std::to_string(i));
        EXPECT_FALSE(std::filesystem::exists(peer->home() / "site" / ("new" + std::to_string(i) + ".php")));
    }
    for (int i = 0; i < 200 && !batch->ended(); ++i)
        batch->waitForAnswers(std::chrono::milliseconds(50));
    EXPECT_TRUE(batch->ended());
    // The link gave its connection up for the batch.
    EXPECT_TRUE(link->beginRename(join(site, "old0.php"), join(site, "again.php"))->finish().failed());
    EXPECT_TRUE(std::filesystem::exists(peer->home() / "site" / "old0.php"));
}

// A batch whose login the server refuses renames nothing and says why; every pair is NotSent.
TEST_P(RenamesInARow, ALoginRefusedSendsNothing)
{
    std::string skipReason;
    const auto peer = GetParam().start(skipReason);
    if (!peer)
        GTEST_SKIP() << skipReason;
    peer->put("site/new.php", "new");
    TransferSession session;
    ConnectSettings wrong = peer->connectSettings();
    wrong.password += "-not";
    std::unique_ptr<FtpLink> unconnected = session.prepareLink(wrong);
    std::unique_ptr<RenameBatch> batch = unconnected->beginRenameBatch();
    ASSERT_NE(batch, nullptr);
    const std::string site = join(peer->remoteHome(), "site");
    batch->add(1, join(site, "new.php"), join(site, "old.php"));
    batch->finish();
    const auto answers = answersOf(*batch);

    EXPECT_TRUE(batch->broken());
    EXPECT_NE(batch->why().find(peer->loginRefusal().substr(0, 3)), std::string::npos) << batch->why();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.at(1).result, Result::NotSent);
    EXPECT_TRUE(std::filesystem::exists(peer->home() / "site" / "new.php"));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RenamesInARow,
    ::testing::Values(BatchPeer{"pyftpdlib", [](std::string&) { return std::make_unique<PyftpdlibPeer>(); }},
                      BatchPeer{"vsftpd", [](std::string& s) { return vsftpd(s, ConnectSettings::Encryption::None); }},
                      BatchPeer{"vsftpd_explicit_tls",
                                [](std::string& s) { return vsftpd(s, ConnectSettings::Encryption::Explicit); }},
                      BatchPeer{"vsftpd_implicit_tls",
                                [](std::string& s) { return vsftpd(s, ConnectSettings::Encryption::Implicit); }}),
    [](const auto& info) { return std::string(info.param.name); });
