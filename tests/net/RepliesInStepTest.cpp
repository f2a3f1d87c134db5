#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/FtpLink.h"
#include "net/TransferError.h"
#include "net/TransferSession.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"

// ProFTPD over TLS closes the data connection of a transfer it refuses before the handshake, and
// libcurl 7.88 then reads the refusal as the answer to PASV and every later reply one command
// late ("Bad PASV/EPSV response: 200"). A link meets that for a missing file it reads and an
// upload the server refuses; each must leave the link as good as new.
namespace {

struct RefusedCase
{
    const char* name;
    std::function<void(FtpLink& link, const TempDir& local)> refused;

    friend std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }
};

class RepliesInStep : public ::testing::TestWithParam<RefusedCase>
{
};

} // namespace

TEST_P(RepliesInStep, ARefusedTransferOverTlsLeavesTheLinkUsable)
{
    std::string skipReason;
    // AllowOverwrite off, ProFTPD's own default: an upload over an existing file is refused.
    const auto peer = ProftpdPeer::start(skipReason, {.tls = ConnectSettings::Encryption::Explicit, .allowOverwrite = false});
    if (!peer)
        GTEST_SKIP() << skipReason;
    peer->put("site/version.txt", "2.1.57\r\n");
    peer->put("site/taken.php", "<?php // the site's own\n");
    TempDir local;
    writeFile(local / "new.php", "<?php // new\n");
    TransferSession session;
    const auto link = session.connect(peer->connectSettings());
    ASSERT_TRUE(link->SetRemoteDir("site"));

    GetParam().refused(*link, local);

    // Every kind of operation afterwards gets its own answer.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(link->RemoteFileExists("version.txt"));
        EXPECT_FALSE(link->RemoteFileExists("missing.css"));
        auto file = link->OpenRemoteFile("version.txt", FtpLink::Access::Read);
        std::string line;
        EXPECT_TRUE(file->ReadLine(line));
        EXPECT_EQ(line, "2.1.57");
        file->Close();
        const std::string name = "new" + std::to_string(round) + ".php";
        EXPECT_TRUE(link->UploadFile((local / "new.php").string(), name, false)) << link->GetLastErrorCode();
        EXPECT_EQ(readFile(peer->home() / "site" / name), "<?php // new\n");
        std::string dir;
        EXPECT_TRUE(link->GetRemoteDir(dir));
        EXPECT_EQ(dir, "/site");
    }
    EXPECT_EQ(readFile(peer->home() / "site" / "taken.php"), "<?php // the site's own\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepliesInStep,
    ::testing::Values(RefusedCase{"missing_file_read",
                                  [](FtpLink& link, const TempDir&) {
                                      try {
                                          link.OpenRemoteFile("missing.txt", FtpLink::Access::Read);
                                          ADD_FAILURE() << "a missing file was opened";
                                      } catch (const TransferError& e) {
                                          EXPECT_EQ(e.code(), 550);
                                          EXPECT_EQ(e.text().rfind("550 ", 0), 0u) << e.text();
                                      }
                                  }},
                      RefusedCase{"upload_over_a_file",
                                  [](FtpLink& link, const TempDir& local) {
                                      EXPECT_FALSE(link.UploadFile((local / "new.php").string(), "taken.php", false));
                                      EXPECT_EQ(link.GetLastErrorCode(), 550);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });
