#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/ConnectSettings.h"
#include "net/PeerIdentity.h"
#include "net/TransferError.h"
#include "sites/CSiteInfo.h"
#include "update/SiteConnection.h"

// From a site of the list to what the transfer layer is told: which words it knows in which
// letter case, which it refuses, and where a trusted fingerprint is kept.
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

} // namespace
