#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/EntryPresence.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "net/TransferSession.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/net/PyftpdlibPeer.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/VsftpdPeer.h"

// Whether an entry is there, as every server and the settings of hosts answer it: only the
// server's word that it is, or a listing that would have named it, is an answer; a refusal is not.
namespace {

struct PresencePeer
{
    std::string name;
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> make;
    bool sftp = false; // SFTP's "no such file" is the server's word that there is none
};

void PrintTo(const PresencePeer& peer, std::ostream* out)
{
    *out << peer.name;
}

class EntryPresenceTest : public ::testing::TestWithParam<PresencePeer>
{
protected:
    void SetUp() override
    {
        std::string skipReason;
        m_peer = GetParam().make(skipReason);
        if (!m_peer)
            GTEST_SKIP() << skipReason;
        m_peer->put("site/version.txt", "2.1.57\r\n");
        m_peer->put("site/t_index.php", "<?php // the owner's\n");
        m_peer->put("site/.htaccess", "Options -Indexes\n");
        m_peer->put("site/gallery/view.php", "<?php\n");
        m_peer->makeDir("site/empty");
    }

    std::unique_ptr<FtpPeer> m_peer;
    TransferSession m_session;
};

const char* nameOf(EntryPresence presence)
{
    return presence == EntryPresence::Present ? "present" : presence == EntryPresence::Absent ? "absent" : "unknown";
}

} // namespace

TEST_P(EntryPresenceTest, OnlyTheServersWordOrAFullListingAnswers)
{
    struct Case
    {
        std::string name;
        EntryPresence ftp;
        EntryPresence sftp;
    };
    using P = EntryPresence;
    const std::vector<Case> cases = {
        {"t_index.php", P::Present, P::Present},
        {"gallery/view.php", P::Present, P::Present},
        // hide_file leaves it out of listings; SIZE still answers it.
        {".htaccess", P::Present, P::Present},
        {"custom.css", P::Absent, P::Absent},
        {"gallery/t_showimg.php", P::Absent, P::Absent},
        {"empty/t_index.php", P::Absent, P::Absent},
        // A listing may hide dot names: one that names none is no answer.
        {".htmissing", P::Unknown, P::Absent},
        // Its folder cannot be listed.
        {"missing/custom.css", P::Unknown, P::Absent},
    };
    auto link = m_session.connect(m_peer->connectSettings());
    ASSERT_TRUE(link->SetRemoteDir("site"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto task = link->beginExists(c.name);
        task->finish();
        EXPECT_STREQ(nameOf(presenceOf(*task)), nameOf(GetParam().sftp ? c.sftp : c.ftp));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, EntryPresenceTest,
    ::testing::Values(
        PresencePeer{"pyftpdlib", [](std::string&) -> std::unique_ptr<FtpPeer> { return std::make_unique<PyftpdlibPeer>(); }},
        PresencePeer{"vsftpd", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return VsftpdPeer::start(skipReason); }},
        PresencePeer{"vsftpd_hide_file",
                     [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                         return VsftpdPeer::start(skipReason, {.hideFiles = "{.ht*}"});
                     }},
        PresencePeer{"pureftpd", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return PureFtpdPeer::start(skipReason); }},
        PresencePeer{"proftpd", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return ProftpdPeer::start(skipReason); }},
        PresencePeer{"proftpd_deny_mlst",
                     [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                         return ProftpdPeer::start(skipReason, {.denyMachineListing = true});
                     }},
        PresencePeer{"sshd_sftp", [](std::string& skipReason) -> std::unique_ptr<FtpPeer> { return SshdPeer::start(skipReason); },
                     true}),
    [](const ::testing::TestParamInfo<PresencePeer>& info) { return info.param.name; });
