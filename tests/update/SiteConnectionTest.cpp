#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/ConnectSettings.h"
#include "net/FtpLink.h"
#include "net/PeerIdentity.h"
#include "net/PeerTrustError.h"
#include "net/TransferError.h"
#include "net/TransferSession.h"
#include "sites/CSiteInfo.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "update/SiteConnection.h"

// From a site of the list to what the transfer layer is told: which words it knows in which
// letter case, which it refuses, where a trusted fingerprint is kept, and when the user is asked
// to trust a server (real servers on 127.0.0.1).
namespace {

using Protocol = ConnectSettings::Protocol;
using Encryption = ConnectSettings::Encryption;

CSiteInfo album(const char* protocol, const char* encryption)
{
    CSiteInfo site("Album", "ftp.example.org", 2121, 0, "me", "secret", "/www");
    site.m_protocol = protocol;
    site.m_encryption = encryption;
    site.m_tlsPin = "sha256//pin=";
    site.m_hostKey = "SHA256:key";
    return site;
}

TEST(SiteConnection, KnownWordsInAnyLetterCaseBecomeTheSettings)
{
    struct Case
    {
        const char* protocol;
        const char* encryption;
        Protocol expectedProtocol;
        Encryption expectedEncryption;
    };
    const std::vector<Case> cases = {
        {"ftp", "none", Protocol::Ftp, Encryption::None},
        {"ftp", "explicit-if-available", Protocol::Ftp, Encryption::ExplicitIfAvailable},
        {"ftp", "explicit", Protocol::Ftp, Encryption::Explicit},
        {"FTP", "IMPLICIT", Protocol::Ftp, Encryption::Implicit},
        {"Ftp", "Explicit-If-Available", Protocol::Ftp, Encryption::ExplicitIfAvailable},
        {"sftp", "none", Protocol::Sftp, Encryption::None},
        // SFTP has no use for the FTP choice, whatever it says.
        {"SFTP", "explicit", Protocol::Sftp, Encryption::None},
        {"sftp", "nonsense", Protocol::Sftp, Encryption::None},
        // Empty, as an empty key of the site list: the defaults.
        {"", "", Protocol::Ftp, Encryption::None},
        {"ftp", "", Protocol::Ftp, Encryption::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + "/" + c.encryption);
        const ConnectSettings settings = connectSettingsOf(album(c.protocol, c.encryption));
        EXPECT_EQ(settings.protocol, c.expectedProtocol);
        EXPECT_EQ(settings.encryption, c.expectedEncryption);
        EXPECT_EQ(settings.server, "ftp.example.org");
        EXPECT_EQ(settings.user, "me");
        EXPECT_EQ(settings.password, "secret");
        EXPECT_EQ(settings.port, 2121);
        EXPECT_FALSE(settings.passive);
        EXPECT_EQ(settings.tlsPin, "sha256//pin=");
        EXPECT_EQ(settings.hostKey, "SHA256:key");
    }
}

TEST(SiteConnection, AnUnknownWordIsRefusedWithTheSettingNamed)
{
    struct Case
    {
        const char* protocol;
        const char* encryption;
        const char* refusal;
    };
    for (const Case& c : {Case{"gopher", "none", "Unknown protocol setting gopher for site Album"},
                          Case{"ftps", "none", "Unknown protocol setting ftps for site Album"},
                          Case{"ftp", "tls", "Unknown encryption setting tls for site Album"},
                          Case{"ftp", "explicit ", "Unknown encryption setting explicit  for site Album"}}) {
        SCOPED_TRACE(std::string(c.protocol) + "/" + c.encryption);
        try {
            connectSettingsOf(album(c.protocol, c.encryption));
            ADD_FAILURE() << "accepted";
        } catch (const TransferError& e) {
            EXPECT_EQ(e.text(), c.refusal);
        }
    }
}

TEST(SiteConnection, TrustingKeepsTheFingerprintWhereItsKindBelongs)
{
    struct Case
    {
        PeerIdentity::Kind kind;
        std::string fingerprint;
        std::string tlsPin;  // the site's afterwards
        std::string hostKey;
    };
    for (const Case& c : {Case{PeerIdentity::Kind::Certificate, "sha256//new=", "sha256//new=", "SHA256:old"},
                          Case{PeerIdentity::Kind::HostKey, "SHA256:new", "sha256//old=", "SHA256:new"}}) {
        CSiteInfo site("Album", "h", 21, 1, "u", "p", "/");
        site.m_tlsPin = "sha256//old=";
        site.m_hostKey = "SHA256:old";
        PeerIdentity identity;
        identity.kind = c.kind;
        identity.fingerprint = c.fingerprint;
        trustPeer(site, identity);
        EXPECT_EQ(site.m_tlsPin, c.tlsPin);
        EXPECT_EQ(site.m_hostKey, c.hostKey);
    }
}

// A server that needs a trust: FTP over TLS with a self-signed certificate, or SFTP.
struct TrustPeer
{
    const char* name;
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason)> make;
    const char* protocol;
    const char* encryption;
    std::string CSiteInfo::*fingerprint; // where the site keeps what it trusts
    const char* foreign;                 // a fingerprint of the right form of no key here
    const char* loginMark;               // what the server's log shows of a login; null: it logs none

    friend std::ostream& operator<<(std::ostream& out, const TrustPeer& p) { return out << p.name; }
};

class TrustOnConnect : public testing::TestWithParam<TrustPeer>
{
protected:
    void SetUp() override
    {
        peer = GetParam().make(skipReason);
        if (!peer)
            GTEST_SKIP() << skipReason;
    }

    std::string skipReason;
    std::unique_ptr<FtpPeer> peer;
    TransferSession session;
};

// The question comes once, for a server the site has never trusted, and only before any login;
// yes logs in at once with the fingerprint stored, no (or no one to ask) fails as before. A
// fingerprint that changed is never put to the question.
TEST_P(TrustOnConnect, AsksOnceForAnUntrustedServerAndNeverForAChangedOne)
{
    const TrustPeer& p = GetParam();
    const ConnectSettings trusting = peer->connectSettings();
    const std::string real = trusting.tlsPin + trusting.hostKey; // the peer's own, one of them
    const auto logins = [&] {
        if (p.loginMark == nullptr)
            return 0;
        const std::string log = peer->log();
        int n = 0;
        for (auto at = log.find(p.loginMark); at != std::string::npos; at = log.find(p.loginMark, at + 1))
            ++n;
        return n;
    };
    struct Case
    {
        const char* what;
        bool trustsAnother; // the site holds a foreign fingerprint
        bool asking;        // there is someone to ask
        bool answer;
        int questions;
        bool connects;
        bool trustedAfter; // the site holds the server's fingerprint afterwards
    };
    const std::vector<Case> cases = {
        {"trusted when asked", false, true, true, 1, true, true},
        {"refused when asked", false, true, false, 1, false, false},
        {"no one to ask", false, false, true, 0, false, false},
        {"changed is never asked", true, true, true, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSiteInfo site("Album", "127.0.0.1", peer->port(), 1, peer->user(), peer->password(), "/");
        site.m_protocol = p.protocol;
        site.m_encryption = p.encryption;
        site.*p.fingerprint = c.trustsAnother ? p.foreign : "";
        int questions = 0;
        const int loginsBefore = logins();
        const TrustQuestion ask = [&](const CSiteInfo& asked, const PeerTrustError& untrusted) {
            ++questions;
            EXPECT_EQ(&asked, &site);
            EXPECT_EQ(untrusted.identity().fingerprint, real);
            EXPECT_EQ(logins(), loginsBefore) << "the question comes before any login";
            return c.answer;
        };
        try {
            auto link = connectSite(session, site, c.asking ? ask : TrustQuestion{});
            EXPECT_TRUE(c.connects);
            link->Close();
        } catch (const PeerTrustError& e) {
            EXPECT_FALSE(c.connects) << e.text();
            EXPECT_EQ(e.problem() == PeerTrustError::Problem::Changed, c.trustsAnother);
        }
        EXPECT_EQ(questions, c.questions);
        EXPECT_EQ(site.*p.fingerprint, c.trustedAfter ? real : c.trustsAnother ? p.foreign : "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, TrustOnConnect,
    testing::Values(TrustPeer{"ftps",
                              [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                                  return VsftpdPeer::start(skipReason, {ConnectSettings::Encryption::Explicit, nullptr});
                              },
                              "ftp", "explicit", &CSiteInfo::m_tlsPin,
                              "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "\"USER "},
                    // Pure-FTPd logs its sessions only to syslog.
                    TrustPeer{"pureftpd_explicit",
                              [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                                  return PureFtpdPeer::start(skipReason, {.tls = ConnectSettings::Encryption::Explicit});
                              },
                              "ftp", "explicit", &CSiteInfo::m_tlsPin,
                              "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", nullptr},
                    TrustPeer{"proftpd_explicit",
                              [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                                  return ProftpdPeer::start(skipReason, {.tls = ConnectSettings::Encryption::Explicit});
                              },
                              "ftp", "explicit", &CSiteInfo::m_tlsPin,
                              "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "\"USER "},
                    TrustPeer{"sftp",
                              [](std::string& skipReason) -> std::unique_ptr<FtpPeer> {
                                  return SshdPeer::start(skipReason);
                              },
                              "sftp", "none", &CSiteInfo::m_hostKey, "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                              "password for"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
