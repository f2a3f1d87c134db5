#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/ConnectSettings.h"
#include "net/FtpLink.h"
#include "net/PeerTrustError.h"
#include "net/TransferError.h"
#include "net/TransferSession.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/net/PyftpdlibPeer.h"
#include "tests/net/RecordingRelay.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/ThrowAwayCertificate.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"

// FTP over TLS and SFTP against real servers: which setting reaches which server, which
// certificate or host key is trusted, and what crosses the network in clear.
namespace {

using Encryption = ConnectSettings::Encryption;
using Problem = PeerTrustError::Problem;

// A pin of the right form that no server here has.
constexpr const char* kForeignPin = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// A connected link works both ways over its data connections, and shows where it is.
void expectWorkingLink(FtpLink& link, FtpPeer& peer, const TempDir& local)
{
    // The file is written on the server's side, then read through the link, so a fault in
    // uploading cannot hide one in reading. The names are relative to the link's current folder,
    // which must still be the server's home; tests that call SetRemoteDir to change it do so
    // afterwards.
    peer.put("probe.txt", "2.1.57\r\n");
    auto file = link.OpenRemoteFile("probe.txt", FtpLink::Access::Read);
    std::string line;
    EXPECT_TRUE(file->ReadLine(line));
    EXPECT_EQ(line, "2.1.57");
    file->Close();
    // The bytes must arrive unchanged, CRLF included; with false as the last argument, vsftpd
    // stores a line end differently, as the idle timeout test shows. The names are fixed, so a
    // second call on the same server uploads over the first up.gif and the server has to allow
    // that.
    writeFile(local / "up.gif", "GIF89a\r\n");
    EXPECT_TRUE(link.UploadFile((local / "up.gif").string(), "up.gif", true)) << link.GetLastErrorCode();
    EXPECT_EQ(readFile(peer.home() / "up.gif"), "GIF89a\r\n");
    EXPECT_TRUE(link.RemoteFileExists("up.gif"));
}

// A server program that speaks FTP over TLS, and how its log words what the tests look for.
struct TlsServerKind
{
    // Shown in the trace of a failure, and compared with "vsftpd" by the test that has already
    // covered that server.
    const char* name;
    // Starts the server, or returns null and leaves the reason in skipReason. A null certificate
    // goes with Encryption::None.
    std::function<std::unique_ptr<FtpPeer>(std::string& skipReason, Encryption tls,
                                           std::shared_ptr<const ThrowAwayCertificate> certificate)>
        make;
    const char* commandMark; // how its log shows a USER command; null: it logs no commands
    const char* loginMark;   // how its log shows a login that succeeded; null: it logs none
};

// vsftpd takes logins and data only over TLS once TLS is on; Pure-FTPd (cPanel) and ProFTPD
// (Plesk) offer explicit TLS and still take plain logins, as those hosts set them up.
const std::vector<TlsServerKind>& explicitTlsServers()
{
    // The order is part of the contract: tests take vsftpd as [0], Pure-FTPd as [1] and ProFTPD as
    // [2], so a new kind belongs at the end. The list is static, so references to its entries stay
    // valid while the tests run.
    static const std::vector<TlsServerKind> kinds = {
        {"vsftpd",
         [](std::string& skipReason, Encryption tls, std::shared_ptr<const ThrowAwayCertificate> certificate)
             -> std::unique_ptr<FtpPeer> { return VsftpdPeer::start(skipReason, {tls, std::move(certificate)}); },
         "\"USER", "OK LOGIN"},
        // Pure-FTPd logs its sessions only to syslog.
        {"pureftpd",
         [](std::string& skipReason, Encryption tls, std::shared_ptr<const ThrowAwayCertificate> certificate)
             -> std::unique_ptr<FtpPeer> {
             return PureFtpdPeer::start(skipReason, {.tls = tls, .certificate = std::move(certificate)});
         },
         nullptr, nullptr},
        {"proftpd",
         [](std::string& skipReason, Encryption tls, std::shared_ptr<const ThrowAwayCertificate> certificate)
             -> std::unique_ptr<FtpPeer> {
             return ProftpdPeer::start(skipReason, {.tls = tls, .certificate = std::move(certificate)});
         },
         "\"USER", "\"PASS (hidden)\" 230"},
    };
    return kinds;
}

// Common ground of the tests: a CA, a session that trusts it, a local folder and helpers that
// start servers. The helpers report a server that does not start and return null; they cannot use
// ASSERT, which needs a void function, so the calling test has to stop itself with ASSERT_TRUE.
class SecureConnectTest : public ::testing::Test
{
protected:
    // A skip in SetUp keeps the test's body from running. The members are built before it, so the
    // CA and the session exist even for a skipped test.
    void SetUp() override
    {
        if (!ThrowAwayUser::canMake(m_skipReason))
            GTEST_SKIP() << m_skipReason;
    }

    // The limits of the fixture's session: the test CA is trusted besides the system's store.
    TransferLimits trustingTheCa() const
    {
        // Everything but the CA file stays at its default, so a test that needs shorter waits
        // starts from this copy and changes just those.
        TransferLimits limits;
        limits.testCaFile = m_ca.certFile();
        return limits;
    }

    // A vsftpd that takes logins and data only over TLS, with this certificate.
    std::unique_ptr<VsftpdPeer> tlsServer(Encryption tls, std::shared_ptr<const ThrowAwayCertificate> certificate)
    {
        // Encryption::None with a null certificate gives a vsftpd without TLS, which the test of
        // the encryption settings uses as a server that refuses AUTH. Once the fixture is set up,
        // a server that does not start is a failure and not a skip.
        auto server = VsftpdPeer::start(m_skipReason, {tls, std::move(certificate)});
        if (!server)
            ADD_FAILURE() << m_skipReason;
        return server;
    }

    // A server of that kind with explicit TLS and this certificate.
    std::unique_ptr<FtpPeer> explicitServer(const TlsServerKind& kind,
                                            std::shared_ptr<const ThrowAwayCertificate> certificate)
    {
        // The kind's own function chooses the program; the encryption is fixed here, so a test
        // that wants plain or implicit TLS calls kind.make itself.
        auto server = kind.make(m_skipReason, Encryption::Explicit, std::move(certificate));
        if (!server)
            ADD_FAILURE() << m_skipReason;
        return server;
    }

    std::shared_ptr<const ThrowAwayCertificate> signedBy(const std::string& altNames)
    {
        return std::make_shared<ThrowAwayCertificate>(ThrowAwayCertificate::Options{"127.0.0.1", altNames, &m_ca});
    }

    // Filled by whichever check or server start failed last, and used as the message of the skip
    // or failure that follows.
    std::string m_skipReason;
    // Has to stay above m_session: members are built in the order of declaration, and the
    // session's initializer reads this certificate's file through trustingTheCa().
    ThrowAwayCertificate m_ca{ThrowAwayCertificate::Options{"upormiva test CA", "", nullptr}};
    TransferSession m_session{trustingTheCa()};
    TempDir m_local;
};

// Each Encryption setting against a plain-only server and servers that speak only TLS.
TEST_F(SecureConnectTest, EachEncryptionSettingMeetsEachKindOfServer)
{
    // A client waiting for the greeting of a server that waits for a TLS handshake sees nothing.
    TransferLimits limits = trustingTheCa();
    // In a case such as "implicit server, none" both sides wait for the other to speak, so just a
    // time limit ends it. The test has its own session because m_session keeps the default limits.
    limits.connectSeconds = 3;
    limits.responseSeconds = 3;
    TransferSession session(limits);
    PyftpdlibPeer plain;
    // One certificate serves all the TLS servers of this test, so the rows differ in server and
    // setting and not in trust.
    const auto certificate = signedBy("IP:127.0.0.1");
    const auto explicitOnly = tlsServer(Encryption::Explicit, certificate);
    const auto implicitOnly = tlsServer(Encryption::Implicit, certificate);
    // Has to come before the table, which takes raw pointers out of these owners and would
    // otherwise carry a null server into the loop.
    ASSERT_TRUE(explicitOnly && implicitOnly);
    // Servers that offer explicit TLS and take plain logins too, as shared hosts run them.
    const auto pureFtpd = explicitServer(explicitTlsServers()[1], certificate);
    const auto proftpd = explicitServer(explicitTlsServers()[2], certificate);
    ASSERT_TRUE(pureFtpd && proftpd);
    // A vsftpd without TLS answers AUTH "530 Please login with USER and PASS." and offers no AUTH in FEAT.
    const auto plainVsftpd = tlsServer(Encryption::None, nullptr);
    ASSERT_TRUE(plainVsftpd);

    // One setting against one server. The field encrypted counts just for a row that connects, and
    // saying just for one that does not.
    struct Case
    {
        const char* what;
        // Not owned: the servers are locals declared before the table and outlive it.
        FtpPeer* server;
        Encryption encryption;
        bool pinned;              // the site trusts a pin (of no key here)
        bool connects;
        bool encrypted;           // when it connects
        std::vector<const char*> saying; // when it does not: parts of the failure's text
    };
    // Falling back to plain FTP is open to explicit-if-available alone, and a pin closes it. The
    // vsftpd without TLS shows both: without a pin the row connects unencrypted, and with
    // kForeignPin it fails and names the pinned certificate. The other server without TLS gets the
    // same two rows, because servers word the refusal of AUTH differently.
    const std::vector<Case> cases = {
        {"plain server, none", &plain, Encryption::None, false, true, false, {}},
        {"plain server, explicit-if-available falls back", &plain, Encryption::ExplicitIfAvailable, false, true,
         false, {}},
        {"plain server, explicit", &plain, Encryption::Explicit, false, false, false,
         {"127.0.0.1 does not offer FTP over TLS (AUTH TLS: ", "Encryption setting is \"Require explicit FTP over TLS\"",
          "choose \"Use explicit FTP over TLS if available\" or \"Only use plain FTP (insecure)\""}},
        {"vsftpd without TLS, explicit-if-available falls back", plainVsftpd.get(), Encryption::ExplicitIfAvailable,
         false, true, false, {}},
        {"vsftpd without TLS, explicit", plainVsftpd.get(), Encryption::Explicit, false, false, false,
         {"(AUTH TLS: 530 Please login with USER and PASS.)", "\"Only use plain FTP (insecure)\""}},
        {"vsftpd without TLS, explicit-if-available with a pin", plainVsftpd.get(), Encryption::ExplicitIfAvailable,
         true, false, false, {"pinned certificate", "\"Only use plain FTP (insecure)\""}},
        {"plain server, explicit-if-available with a pin", &plain, Encryption::ExplicitIfAvailable, true, false,
         false, {"does not offer FTP over TLS", "pinned certificate"}},
        {"plain server, implicit", &plain, Encryption::Implicit, false, false, false, {"Encryption is \"Require implicit FTP over TLS\""}},
        {"explicit server, none", explicitOnly.get(), Encryption::None, false, false, false,
         {"530 Non-anonymous sessions must use encryption."}},
        {"explicit server, explicit-if-available", explicitOnly.get(), Encryption::ExplicitIfAvailable, false, true,
         true, {}},
        {"explicit server, explicit", explicitOnly.get(), Encryption::Explicit, false, true, true, {}},
        {"explicit server, implicit", explicitOnly.get(), Encryption::Implicit, false, false, false,
         {"Encryption is \"Require implicit FTP over TLS\""}},
        {"implicit server, none", implicitOnly.get(), Encryption::None, false, false, false,
         {"no greeting", "\"Require implicit FTP over TLS\""}},
        {"implicit server, explicit-if-available", implicitOnly.get(), Encryption::ExplicitIfAvailable, false, false,
         false, {"no greeting", "\"Require implicit FTP over TLS\""}},
        {"implicit server, explicit", implicitOnly.get(), Encryption::Explicit, false, false, false,
         {"no greeting", "\"Require implicit FTP over TLS\""}},
        {"implicit server, implicit", implicitOnly.get(), Encryption::Implicit, false, true, true, {}},
        {"Pure-FTPd with TLS, none", pureFtpd.get(), Encryption::None, false, true, false, {}},
        {"Pure-FTPd with TLS, explicit-if-available", pureFtpd.get(), Encryption::ExplicitIfAvailable, false, true,
         true, {}},
        {"Pure-FTPd with TLS, explicit", pureFtpd.get(), Encryption::Explicit, false, true, true, {}},
        {"Pure-FTPd with TLS, implicit", pureFtpd.get(), Encryption::Implicit, false, false, false,
         {"Encryption is \"Require implicit FTP over TLS\""}},
        {"ProFTPD with TLS, none", proftpd.get(), Encryption::None, false, true, false, {}},
        {"ProFTPD with TLS, explicit-if-available", proftpd.get(), Encryption::ExplicitIfAvailable, false, true, true,
         {}},
        {"ProFTPD with TLS, explicit", proftpd.get(), Encryption::Explicit, false, true, true, {}},
        {"ProFTPD with TLS, implicit", proftpd.get(), Encryption::Implicit, false, false, false,
         {"Encryption is \"Require implicit FTP over TLS\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectSettings settings = c.server->connectSettings();
        settings.encryption = c.encryption;
        // Set for each row, so a pin that came with connectSettings() cannot decide the result.
        // With an empty pin, trust rests on the CA.
        settings.tlsPin = c.pinned ? kForeignPin : "";
        try {
            auto link = session.connect(settings);
            // A row that should have failed but connected ends the whole test here, since the
            // checks below make no sense for it.
            ASSERT_TRUE(c.connects) << "connected";
            EXPECT_EQ(link->isEncrypted(), c.encrypted);
            // Also run over unencrypted links, so a fallback has to give a link that really
            // transfers files and not just a login.
            expectWorkingLink(*link, *c.server, m_local);
        } catch (const TransferError& e) {
            EXPECT_FALSE(c.connects) << e.text();
            // Without this, a row that fails but lists no words would pass whatever the reason of
            // its failure.
            EXPECT_FALSE(c.saying.empty());
            for (const char* part : c.saying)
                EXPECT_NE(e.text().find(part), std::string::npos) << e.text();
            // The text is meant to be shown to a user, so the password must not be in it, even
            // where the server's own reply is quoted.
            EXPECT_EQ(e.text().find(settings.password), std::string::npos) << e.text();
        }
    }
}

// The control connection of an encrypted link serves every operation, as a plain one does.
TEST_F(SecureConnectTest, AnEncryptedLinkKeepsItsOneControlConnection)
{
    for (const Encryption tls : {Encryption::Explicit, Encryption::Implicit}) {
        SCOPED_TRACE(textOf(tls));
        // A new server for each setting starts with an empty log, which lets the counts below be
        // exact.
        const auto server = tlsServer(tls, signedBy("IP:127.0.0.1"));
        ASSERT_TRUE(server);
        ConnectSettings settings = server->connectSettings();
        settings.tlsPin.clear(); // verified through the CA
        auto link = m_session.connect(settings);
        // Three rounds mean three downloads, three uploads and three existence checks, enough for
        // a link that logs in again for each operation to show up in the counts.
        for (int round = 0; round < 3; ++round)
            expectWorkingLink(*link, *server, m_local);
        // Comes after the rounds, because they read and write relative to the home folder.
        EXPECT_TRUE(link->MakeRemoteDir("folder"));
        EXPECT_TRUE(link->SetRemoteDir("folder"));
        link->Close();
        const std::string log = server->log();
        // One login and one PASS for the whole series: a second of either would mean that an
        // operation had opened another control connection.
        EXPECT_EQ(occurrences(log, "OK LOGIN"), 1) << log;
        EXPECT_EQ(occurrences(log, "\"PASS <password>\""), 1);
        // vsftpd uses these words when it turns down a data connection that does not resume the
        // TLS session of the control connection, so none may appear.
        EXPECT_EQ(occurrences(log, "session reuse required"), 0);
    }
    for (const TlsServerKind& kind : explicitTlsServers()) {
        // The conversion to std::string makes this compare the text; two const char* would compare
        // addresses.
        if (kind.name == std::string("vsftpd"))
            continue; // above
        SCOPED_TRACE(kind.name);
        const auto server = explicitServer(kind, signedBy("IP:127.0.0.1"));
        ASSERT_TRUE(server);
        ConnectSettings settings = server->connectSettings();
        settings.tlsPin.clear(); // verified through the CA
        auto link = m_session.connect(settings);
        for (int round = 0; round < 3; ++round)
            expectWorkingLink(*link, *server, m_local);
        EXPECT_TRUE(link->MakeRemoteDir("folder"));
        EXPECT_TRUE(link->SetRemoteDir("folder"));
        link->Close();
        // Pure-FTPd has no mark here, so for it the test shows that the operations work, but not
        // how often the link logged in.
        if (kind.loginMark != nullptr) {
            EXPECT_EQ(occurrences(server->log(), kind.loginMark), 1) << server->log();
        }
    }
}

// Which certificate a site trusts, with or without a pin, and what it is told when it does not,
// on each server that speaks explicit TLS.
TEST_F(SecureConnectTest, CertificatesAreVerifiedOrPinned)
{
    const auto verified = signedBy("IP:127.0.0.1");
    // Made without options this certificate is self-signed: its issuer is its own subject, and the
    // test CA does not vouch for it.
    const auto selfSigned = std::make_shared<ThrowAwayCertificate>();
    const auto wrongName = signedBy("DNS:wrong.example");
    // No server is started with this one. Its pin is well formed but belongs to a key that none of
    // them shows.
    const ThrowAwayCertificate other;

    struct Case
    {
        const char* what;
        std::shared_ptr<const ThrowAwayCertificate> certificate;
        // Called once for each server in the loop below. The lambdas capture the certificates by
        // reference, which holds because these are locals that outlive the table.
        std::function<std::string()> pin;  // the site's TlsPin
        bool connects;
        // Rows that connect leave it at {}, and the value is not read for them.
        Problem problem;                   // when it does not
        std::vector<std::string> saying;  // parts of the failure's text
    };
    const auto none = [] { return std::string(); };
    // Where there is a pin it decides alone, in both directions. The self-signed certificate and
    // the one with the wrong name pass once their own pin is set, and the certificate that
    // verifies through the CA is refused as Changed when the pin is that of another key. Without a
    // pin, a failed check is Unverified.
    const std::vector<Case> cases = {
        {"verified through the CA, no pin", verified, none, true, {}, {}},
        {"self-signed, no pin", selfSigned, none, false, Problem::Unverified,
         {"The certificate of 127.0.0.1 is not trusted: ", "self-signed certificate"}},
        {"wrong host name, no pin", wrongName, none, false, Problem::Unverified,
         {"no alternative certificate subject name matches target host name '127.0.0.1'"}},
        {"self-signed, pinned", selfSigned, [&] { return selfSigned->pin(); }, true, {}, {}},
        {"wrong host name, pinned", wrongName, [&] { return wrongName->pin(); }, true, {}, {}},
        {"self-signed, the pin of a certificate it replaced", selfSigned, [&] { return other.pin(); }, false,
         Problem::Changed, {"The certificate of 127.0.0.1 has changed: the site trusts " + other.pin()}},
        {"verified, but pinned to another key", verified, [&] { return other.pin(); }, false, Problem::Changed,
         {"has changed: the site trusts " + other.pin()}},
    };
    for (const TlsServerKind& kind : explicitTlsServers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.what);
            // Each pair of server kind and case gets its own server, 3 times 7 in all, so the log
            // read at the end of the case covers this case alone.
            const auto server = explicitServer(kind, c.certificate);
            ASSERT_TRUE(server);
            ConnectSettings settings = server->connectSettings();
            settings.tlsPin = c.pin();
            // A self-signed certificate names itself as issuer; the other two were signed by the
            // fixture's CA. Both pointers come from the same shared_ptr when the case uses
            // selfSigned, so comparing them is enough.
            const std::string issuer = c.certificate.get() == selfSigned.get() ? c.certificate->subject() : m_ca.subject();
            // Both ways in must judge alike: identifyPeer returns the identity where connect
            // returns a link, and throws the same error with the same contents where connect
            // throws.
            for (const bool onlyLook : {false, true}) {
                SCOPED_TRACE(onlyLook ? "identifyPeer" : "connect");
                try {
                    if (onlyLook) {
                        const PeerIdentity identity = m_session.identifyPeer(settings);
                        // The fingerprint has the form of a TlsPin, so it can be stored as the
                        // site's pin without conversion.
                        EXPECT_EQ(identity.fingerprint, c.certificate->pin());
                    } else {
                        m_session.connect(settings);
                    }
                    EXPECT_TRUE(c.connects) << "trusted";
                } catch (const PeerTrustError& e) {
                    // A case that should be trusted stops the test here; the checks below describe
                    // a refusal.
                    ASSERT_FALSE(c.connects) << e.text();
                    EXPECT_EQ(e.problem(), c.problem);
                    const PeerIdentity& shown = e.identity();
                    EXPECT_EQ(shown.kind, PeerIdentity::Kind::Certificate);
                    EXPECT_EQ(shown.server, "127.0.0.1");
                    EXPECT_EQ(shown.fingerprint, c.certificate->pin());
                    EXPECT_EQ(shown.subject, c.certificate->subject());
                    EXPECT_EQ(shown.issuer, issuer);
                    EXPECT_FALSE(shown.validFrom.empty());
                    EXPECT_FALSE(shown.validUntil.empty());
                    // The error carries the pin the site held at that moment: empty in the cases
                    // without a pin, the pin of the other key in the Changed ones.
                    EXPECT_EQ(e.trusted(), settings.tlsPin);
                    // A copy, since the case is const and used for both ways in. The identity's
                    // five fields are added to the expected words, so the text has to show a user
                    // everything needed to judge the certificate.
                    std::vector<std::string> parts = c.saying;
                    for (const std::string& field : {shown.subject, shown.issuer, shown.validFrom, shown.validUntil,
                                                     shown.fingerprint})
                        parts.push_back(field);
                    for (const std::string& part : parts)
                        EXPECT_NE(e.text().find(part), std::string::npos) << part << " in " << e.text();
                }
            }
            // The count covers connect and identifyPeer together, because both ran against this
            // server. Pure-FTPd logs no commands, so its cases skip this check.
            if (!c.connects && kind.commandMark != nullptr) {
                EXPECT_EQ(occurrences(server->log(), kind.commandMark), 0) << "a login went to an untrusted server";
            }
        }
    }
}

// A certificate trusted once from what the failure showed is trusted from then on.
TEST_F(SecureConnectTest, TrustingTheShownPinLetsTheNextConnectGoAhead)
{
    const auto server = tlsServer(Encryption::Implicit, std::make_shared<ThrowAwayCertificate>());
    ASSERT_TRUE(server);
    ConnectSettings settings = server->connectSettings();
    settings.tlsPin.clear();
    std::string shownPin;
    try {
        m_session.connect(settings);
        ADD_FAILURE() << "a self-signed certificate was trusted";
    } catch (const PeerTrustError& e) {
        // Taken from the error itself and not from the certificate object, because the test
        // follows what a user can do: see the fingerprint and accept it.
        shownPin = e.identity().fingerprint;
    }
    // Nothing else in the settings changes and the server still runs with the same certificate, so
    // the pin alone turns the refusal into a link.
    settings.tlsPin = shownPin;
    auto link = m_session.connect(settings);
    EXPECT_TRUE(link->isEncrypted());
    expectWorkingLink(*link, *server, m_local);
}

// A certificate that does not verify ends the connect; it never makes the link fall back to plain FTP.
TEST_F(SecureConnectTest, AnUntrustedCertificateIsNoReasonToFallBackToPlainFtp)
{
    const auto server = tlsServer(Encryption::Explicit, std::make_shared<ThrowAwayCertificate>());
    ASSERT_TRUE(server);
    ConnectSettings settings = server->connectSettings();
    // The one setting that may go on without TLS, so a wrong fallback would show up here. The
    // server does offer TLS; it is its certificate that fails.
    settings.encryption = Encryption::ExplicitIfAvailable;
    settings.tlsPin.clear();
    try {
        m_session.connect(settings);
        ADD_FAILURE() << "connected";
    } catch (const PeerTrustError& e) {
        EXPECT_EQ(e.problem(), Problem::Unverified);
    }
    // The certificate is judged before any login, so not even the user name may have been sent. A
    // plain login would be logged too, although this server would refuse it.
    EXPECT_EQ(occurrences(server->log(), "\"USER"), 0);
}

// A pin must be a pin: libcurl would read any other text as the name of a key file.
TEST_F(SecureConnectTest, ATlsPinThatIsNoPinIsRefusedBeforeAnyConnection)
{
    // The log is the evidence for the last check of this test, that no client came.
    FtpServer::Options logged;
    logged.protocolLog = true;
    PyftpdlibPeer plain(logged);
    // A path, a prefix with nothing after it, two values joined by a semicolon, and the prefix
    // that SSH fingerprints use. libcurl itself takes a list joined by semicolons; here such text
    // is refused as well.
    for (const char* pin : {"/etc/ssl/certs/ca-certificates.crt", "sha256//", "sha256//abc;sha256//def",
                            "SHA256:abcdef"}) {
        SCOPED_TRACE(pin);
        ConnectSettings settings = plain.connectSettings();
        settings.encryption = Encryption::Explicit;
        settings.tlsPin = pin;
        try {
            m_session.connect(settings);
            ADD_FAILURE() << "connected";
        } catch (const TransferError& e) {
            // The code tells this refusal apart from the one a connect would end in: this server
            // offers no TLS, so a pin that slipped through would fail later, over AUTH TLS, with
            // another text.
            EXPECT_EQ(e.code(), CURLE_BAD_FUNCTION_ARGUMENT);
            EXPECT_NE(e.text().find(std::string("The site's TlsPin ") + pin + " is not a public key pin"),
                      std::string::npos)
                << e.text();
        }
    }
    // Read after the loop, so it speaks for all four pins.
    EXPECT_EQ(occurrences(plain.log(), "FTP session opened"), 0) << plain.log();
}

// Active mode has the server connect back; that data connection is protected as well, or,
// where libcurl cannot protect it, the link is refused at once instead of hanging.
TEST_F(SecureConnectTest, ActiveModeOverTlsWorksOrIsRefusedAtOnce)
{
    const auto server = tlsServer(Encryption::Explicit, signedBy("IP:127.0.0.1"));
    ASSERT_TRUE(server);
    ConnectSettings settings = server->connectSettings();
    settings.passive = false;
    // What libcurl can do decides which half of the test runs. A run shows one of the two
    // outcomes, the refusal here or the working link below.
    if (!activeModeWorksOverTls()) {
        try {
            m_session.connect(settings);
            ADD_FAILURE() << "connected";
        } catch (const TransferError& e) {
            EXPECT_NE(e.text().find("turn passive mode on for this site"), std::string::npos) << e.text();
        }
        // The refusal has to come before the connection is secured; an AUTH TLS in the log would
        // mean that it came too late.
        EXPECT_EQ(occurrences(server->log(), "\"AUTH TLS\""), 0);
        return;
    }
    auto link = m_session.connect(settings);
    expectWorkingLink(*link, *server, m_local);
    const std::string log = server->log();
    // EPRT tells the server where to connect back to and EPSV asks for passive mode. The first
    // must be there and the second must not, or the transfers above worked by quietly using
    // passive mode.
    EXPECT_NE(log.find("\"EPRT "), std::string::npos) << log;
    EXPECT_EQ(log.find("\"EPSV\""), std::string::npos) << log;
}

// A server that ends an idle session gets a new login, again over TLS, even for a site that
// would accept plain FTP from a server without TLS.
TEST_F(SecureConnectTest, ALoginAfterAnIdleTimeoutStaysEncrypted)
{
    auto server = VsftpdPeer::start(m_skipReason, {Encryption::Explicit, signedBy("IP:127.0.0.1"), 1});
    ASSERT_TRUE(server) << m_skipReason;
    // The link goes into this folder before the server ends the session. The later upload has to
    // land there, so the new login must also bring the link back to its folder.
    server->makeDir("site");
    ConnectSettings settings = server->connectSettings();
    // This setting would accept a plain login, so the encryption of the second one is the link's
    // doing and not forced by the setting.
    settings.encryption = Encryption::ExplicitIfAvailable;
    auto link = m_session.connect(settings);
    ASSERT_TRUE(link->isEncrypted());
    ASSERT_TRUE(link->SetRemoteDir("site"));
    // vsftpd over TLS logs the end of an idle session, not its "421 Timeout.".
    const std::string ended = "Control connection terminated";
    std::string log;
    // Waits up to 50 times 200 ms, 10 seconds, and stops as soon as the log shows the end. The
    // upload must not start earlier, or it would still use the first session and prove nothing.
    for (int i = 0; i < 50 && log.find(ended) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        log = server->log();
    }
    ASSERT_NE(log.find(ended), std::string::npos) << log;
    writeFile(m_local / "late.php", "<?php\n");
    // Nothing tells the link that its session is gone. The upload itself has to notice, log in
    // again and then do its work.
    EXPECT_TRUE(link->UploadFile((m_local / "late.php").string(), "late.php", false)) << link->GetLastErrorCode();
    // The upload was made with false, so the line end is translated: "\n" was written locally and
    // "\r\n" is stored.
    EXPECT_EQ(readFile(server->home() / "site" / "late.php"), "<?php\r\n");
    log = server->log();
    // One for the connect and one for the new login. The equal count of logins below shows that
    // neither went without TLS.
    EXPECT_EQ(occurrences(log, "\"AUTH TLS\""), 2) << log;
    EXPECT_EQ(occurrences(log, "OK LOGIN"), 2) << log;
}

// Once a server has spoken TLS, a later login never goes without it: a server (or someone in
// between) that stops offering TLS gets no password.
TEST_F(SecureConnectTest, AServerThatDropsTlsBetweenLoginsNeverSeesThePassword)
{
    auto server = VsftpdPeer::start(m_skipReason, {Encryption::Explicit, signedBy("IP:127.0.0.1"), 1});
    ASSERT_TRUE(server) << m_skipReason;
    PyftpdlibPeer plain;
    // The link knows just the relay's port, so the server behind it can be exchanged without any
    // change to the link's settings.
    RecordingRelay relay(server->port());
    ConnectSettings settings = server->connectSettings();
    settings.port = relay.port();
    settings.encryption = Encryption::ExplicitIfAvailable;
    settings.tlsPin.clear();
    auto link = m_session.connect(settings);
    ASSERT_TRUE(link->isEncrypted());
    std::string log;
    // The first session has to be over before the relay changes its target, so that the next
    // operation needs a new connection, and that one reaches the plain server.
    for (int i = 0; i < 50 && log.find("Control connection terminated") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        log = server->log();
    }
    ASSERT_NE(log.find("Control connection terminated"), std::string::npos) << log;
    relay.retarget(plain.port());
    // sent() holds everything since the start of the relay. Cutting at this length leaves what the
    // client sent after the exchange, without the first login.
    const std::size_t before = relay.sent().size();
    writeFile(m_local / "late.php", "<?php\n");
    EXPECT_FALSE(link->UploadFile((m_local / "late.php").string(), "late.php", false));
    const std::string wire = relay.sent().substr(before);
    // Shows that the link did reach the new server and that the relay recorded it; without this,
    // the missing PASS below would also fit a link that sent nothing.
    EXPECT_NE(wire.find("AUTH TLS"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("PASS"), std::string::npos) << wire;
    EXPECT_EQ(wire.find(settings.password), std::string::npos) << wire;
}

// A server that ends the session after the password over a failure of its own (vsftpd, when
// the user's home folder cannot be entered) writes its last reply in plain text even over TLS:
// without TLS its words come through; with TLS libcurl can only say the record was no TLS, and
// the failure says what that means and after which command, never the password.
TEST_F(SecureConnectTest, ASessionEndedWithoutTlsAfterThePasswordIsToldAsSuch)
{
    struct Case
    {
        Encryption tls;
        std::vector<const char*> saying;
    };
    // The same failure in three forms. Without TLS the server's own sentence arrives; with TLS the
    // text has to name the command that was answered, PASS, because the reply itself cannot be
    // read.
    const std::vector<Case> cases = {
        {Encryption::None, {"500 OOPS: cannot change directory"}},
        {Encryption::Explicit,
         {"wrong version number", "127.0.0.1 answered PASS without TLS", "the user's home folder cannot be entered"}},
        {Encryption::Implicit, {"wrong version number", "127.0.0.1 answered PASS without TLS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(textOf(c.tls));
        auto server =
            VsftpdPeer::start(m_skipReason, {c.tls, c.tls == Encryption::None ? nullptr : signedBy("IP:127.0.0.1")});
        ASSERT_TRUE(server) << m_skipReason;
        // Done after the start and before the connect: the server has to come up normally and
        // accept the password, and then fail on entering the folder.
        std::filesystem::permissions(server->home(), std::filesystem::perms::none);
        const ConnectSettings settings = server->connectSettings();
        try {
            m_session.connect(settings);
            ADD_FAILURE() << "connected";
        } catch (const PeerTrustError& e) {
            // A certificate problem would mean that the password was never sent, which is not the
            // failure wanted here. Its clause stands first so that the one for TransferError
            // cannot take it.
            ADD_FAILURE() << e.text();
        } catch (const TransferError& e) {
            for (const char* part : c.saying)
                EXPECT_NE(e.text().find(part), std::string::npos) << e.text();
            EXPECT_EQ(e.text().find(settings.password), std::string::npos) << e.text();
        }
        // Gives the owner access again, since a folder without permissions can be neither listed
        // nor emptied. The checks in the try block do not leave the function, so a failed check
        // still gets here.
        std::filesystem::permissions(server->home(), std::filesystem::perms::owner_all);
        // Shows that the password was accepted, so the session really ended after it and not over
        // a refused login.
        EXPECT_NE(server->log().find("OK LOGIN"), std::string::npos) << "the login did not go through";
    }
}

// A site without encryption has no certificate to look at.
TEST_F(SecureConnectTest, IdentifyingAPlainSiteSaysThereIsNoCertificate)
{
    FtpServer::Options logged;
    logged.protocolLog = true;
    PyftpdlibPeer plain(logged);
    // Explicit-if-available belongs here because this server has no TLS: a connect would fall back
    // to plain FTP, but there is still nothing to identify.
    for (const Encryption encryption : {Encryption::None, Encryption::ExplicitIfAvailable}) {
        SCOPED_TRACE(textOf(encryption));
        ConnectSettings settings = plain.connectSettings();
        settings.encryption = encryption;
        try {
            m_session.identifyPeer(settings);
            ADD_FAILURE() << "an identity without a certificate";
        } catch (const PeerTrustError& e) {
            ADD_FAILURE() << e.text();
        } catch (const TransferError& e) {
            EXPECT_NE(e.text().find("no certificate"), std::string::npos) << e.text();
        }
    }
    // The log marks commands it received with "<-". Zero USER after both settings shows that
    // identifyPeer gave up before a login instead of falling back to one.
    EXPECT_EQ(occurrences(readFile(plain.server().logPath()), "<- USER"), 0) << "looking is no login";
}

// The password crosses the network only inside TLS; the capture proves it sees what plain FTP sends.
TEST_F(SecureConnectTest, ThePasswordNeverCrossesTheNetworkInClearOverTls)
{
    struct Case
    {
        const char* what;
        // A reference into the static list, so it stays valid for the life of the case.
        const TlsServerKind& kind;
        Encryption tls;
        bool inClear;
    };
    const TlsServerKind& vsftpd = explicitTlsServers()[0];
    const TlsServerKind& pureFtpd = explicitTlsServers()[1];
    const TlsServerKind& proftpd = explicitTlsServers()[2];
    // The plain rows are the control: they must show the password in the capture, or its absence
    // in the encrypted rows would prove nothing. Implicit TLS is tried with vsftpd alone, as the
    // other two are set up for explicit TLS.
    for (const Case& c : {Case{"explicit", vsftpd, Encryption::Explicit, false},
                          Case{"implicit", vsftpd, Encryption::Implicit, false},
                          Case{"plain FTP, for comparison", vsftpd, Encryption::None, true},
                          Case{"Pure-FTPd, explicit", pureFtpd, Encryption::Explicit, false},
                          Case{"Pure-FTPd, plain FTP", pureFtpd, Encryption::None, true},
                          Case{"ProFTPD, explicit", proftpd, Encryption::Explicit, false},
                          Case{"ProFTPD, plain FTP", proftpd, Encryption::None, true}}) {
        SCOPED_TRACE(c.what);
        const auto server = c.tls == Encryption::None ? c.kind.make(m_skipReason, Encryption::None, nullptr)
                                                      : c.kind.make(m_skipReason, c.tls, signedBy("IP:127.0.0.1"));
        ASSERT_TRUE(server) << m_skipReason;
        RecordingRelay relay(server->port());
        ConnectSettings settings = server->connectSettings();
        settings.port = relay.port();
        // The certificate is verified through the CA. It names an address and no port, so going
        // through the relay does not disturb the check.
        settings.tlsPin.clear();
        auto link = m_session.connect(settings);
        expectWorkingLink(*link, *server, m_local);
        link->Close();
        const std::string wire = relay.sent();
        // Compares two bools, so it fails both when a password leaks under TLS and when the plain
        // rows do not show one.
        EXPECT_EQ(wire.find(settings.password) != std::string::npos, c.inClear);
        EXPECT_EQ(wire.find("USER " + settings.user) != std::string::npos, c.inClear);
        if (c.tls == Encryption::Explicit) {
            // rfind with position 0 can match just at the start, so this means the capture begins
            // with AUTH TLS and nothing went out before it.
            EXPECT_EQ(wire.rfind("AUTH TLS\r\n", 0), 0u) << "the first thing sent";
        }
        if (c.kind.commandMark == nullptr)
            continue; // what the server saw is not in its log
        const std::string log = server->log();
        const auto user = log.find("\"USER " + settings.user + "\"");
        ASSERT_NE(user, std::string::npos) << log;
        if (c.tls == Encryption::Explicit) {
            // The order matters: TLS has to be asked for before the user name is sent. If AUTH TLS
            // is missing, find gives npos, the largest value, and the comparison fails as it
            // should.
            EXPECT_LT(log.find("\"AUTH TLS\""), user);
        }
        // The data connections are protected too.
        EXPECT_EQ(log.find("\"PROT P\"") != std::string::npos, c.tls != Encryption::None);
    }
}

// SFTP logs in only to a server whose host key the site holds; nothing else gets the password.
TEST_F(SecureConnectTest, SftpTrustsOnlyTheHostKeyTheSiteHolds)
{
    const auto server = SshdPeer::start(m_skipReason);
    ASSERT_TRUE(server) << m_skipReason;
    const std::string known = server->hostKeyFingerprint();
    const std::string other = otherHostKeyFingerprint();
    struct Case
    {
        const char* what;
        std::string hostKey;
        bool connects;
        Problem problem;
        std::vector<std::string> saying;
    };
    // OpenSSH writes a SHA256 fingerprint without its base64 padding: 32 bytes make 43 characters
    // and one "=". Both spellings have to match the same key. An empty host key is Unknown and a
    // different one is Changed, and both texts show the key the server has.
    const std::vector<Case> cases = {
        {"known", known, true, {}, {}},
        {"known, written with base64 padding", known + "=", true, {}, {}},
        {"unknown", "", false, Problem::Unknown, {"The host key of 127.0.0.1 is not known yet: ED25519 key " + known}},
        {"changed", other, false, Problem::Changed,
         {"The host key of 127.0.0.1 has changed: the site trusts " + other, "now shows ED25519 key " + known}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectSettings settings = server->connectSettings();
        settings.hostKey = c.hostKey;
        // One server serves all the cases and its log keeps growing, so logins are counted as a
        // difference. After the two cases that connect the count stands at 2, and the third must
        // leave it there.
        const int loginsBefore = occurrences(server->log(), "password for");
        for (const bool onlyLook : {false, true}) {
            SCOPED_TRACE(onlyLook ? "identifyPeer" : "connect");
            try {
                if (onlyLook) {
                    const PeerIdentity identity = m_session.identifyPeer(settings);
                    EXPECT_EQ(identity.fingerprint, known);
                } else {
                    auto link = m_session.connect(settings);
                    EXPECT_TRUE(link->isEncrypted());
                    expectWorkingLink(*link, *server, m_local);
                }
                EXPECT_TRUE(c.connects) << "trusted";
            } catch (const PeerTrustError& e) {
                ASSERT_FALSE(c.connects) << e.text();
                EXPECT_EQ(e.problem(), c.problem);
                EXPECT_EQ(e.identity().kind, PeerIdentity::Kind::HostKey);
                EXPECT_EQ(e.identity().keyType, "ED25519");
                EXPECT_EQ(e.identity().fingerprint, known);
                // The error holds what the site had stored: empty for the unknown key, the other
                // fingerprint for the changed one.
                EXPECT_EQ(e.trusted(), c.hostKey);
                for (const std::string& part : c.saying)
                    EXPECT_NE(e.text().find(part), std::string::npos) << part << " in " << e.text();
            }
        }
        const int logins = occurrences(server->log(), "password for") - loginsBefore;
        // A trusted case runs connect and identifyPeer but may log in just once, which shows that
        // looking at the key sends no password. sshd uses the words "password for" for refused
        // passwords too, so a failed attempt would count as well.
        EXPECT_EQ(logins, c.connects ? 1 : 0) << server->log();
    }
}

// A site without a host key trusts what the user's known_hosts trusts for the server and its
// port, and is refused what it revokes or where it holds another key; a key the site holds wins.
TEST_F(SecureConnectTest, SftpTakesTheUsersKnownHostsWhereTheSiteHoldsNoKey)
{
    const auto server = SshdPeer::start(m_skipReason);
    ASSERT_TRUE(server) << m_skipReason;
    const std::string known = server->hostKeyFingerprint();
    const std::string keyLine = server->hostKeyLine();
    TempDir dir;
    const std::string otherFingerprint = otherHostKeyFingerprint();
    // A second key pair made for this test, whose public half goes into known_hosts as the wrong
    // key. Reading from /dev/null keeps ssh-keygen from waiting for an answer.
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + (dir / "other").string() + " </dev/null").c_str()), 0);
    std::string otherLine = readFile(dir / "other.pub");
    // A public key file holds type, key and comment. Cutting at the last space drops the comment
    // and the line end, so "ssh-ed25519 KEY user@host" becomes "ssh-ed25519 KEY", and the table
    // can add a name in front and a line end behind.
    otherLine = otherLine.substr(0, otherLine.rfind(' '));
    // known_hosts writes a host on a port other than 22 as "[host]:port". The bare address stands
    // for port 22, which is why the row that uses it counts as unknown here.
    const std::string name = "[127.0.0.1]:" + std::to_string(server->port());
    // The same line hashed by ssh-keygen, as HashKnownHosts writes it.
    writeFile(dir / "hashed", name + " " + keyLine + "\n");
    // -H rewrites the file in place, replacing the host name with a salted hash, so the name can
    // be found just by hashing it again and not by searching for the text.
    ASSERT_EQ(std::system(("ssh-keygen -q -H -f " + (dir / "hashed").string() + " >/dev/null 2>&1").c_str()), 0);
    const std::string hashed = readFile(dir / "hashed");

    struct Case
    {
        const char* what;
        std::string hostKey; // the site's
        std::string knownHosts;
        bool connects;
        Problem problem;
        std::string saying;
    };
    // The expected texts quote this path, so the table and the settings have to use the same
    // string.
    const std::string file = (dir / "known_hosts").string();
    // The order of precedence, row by row: a key the site holds decides alone, and so its own key
    // is accepted even where the file revokes it. Without one the file decides, and there a
    // revoked mark beats a line that trusts the same key. A file that knows the host at another
    // port says nothing about this one, so the result is Unknown and not Changed.
    const std::vector<Case> cases = {
        {"trusted by name and port", "", name + " " + keyLine + "\n", true, {}, ""},
        {"trusted by a hashed name", "", hashed, true, {}, ""},
        {"known at another port only", "", "127.0.0.1 " + keyLine + "\n", false, Problem::Unknown,
         "is not known yet"},
        {"another key there", "", name + " " + otherLine + "\n", false, Problem::Changed,
         "The host key of 127.0.0.1 is refused: " + file + " holds another key for this server. It shows ED25519 key " + known},
        {"revoked there", "", name + " " + keyLine + "\n@revoked * " + keyLine + "\n", false, Problem::Changed,
         "The host key of 127.0.0.1 is refused: " + file + " marks it as revoked"},
        {"the site's other key wins", otherFingerprint, name + " " + keyLine + "\n", false, Problem::Changed,
         "the site trusts " + otherFingerprint},
        {"the site's own key wins", known, "@revoked * " + keyLine + "\n", true, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so no line of an earlier case can decide a later one.
        writeFile(file, c.knownHosts);
        ConnectSettings settings = server->connectSettings();
        settings.hostKey = c.hostKey;
        settings.knownHostsFile = file;
        const int loginsBefore = occurrences(server->log(), "password for");
        for (const bool onlyLook : {false, true}) {
            SCOPED_TRACE(onlyLook ? "identifyPeer" : "connect");
            try {
                if (onlyLook) {
                    EXPECT_EQ(m_session.identifyPeer(settings).fingerprint, known);
                } else {
                    auto link = m_session.connect(settings);
                    expectWorkingLink(*link, *server, m_local);
                }
                EXPECT_TRUE(c.connects) << "trusted";
            } catch (const PeerTrustError& e) {
                ASSERT_FALSE(c.connects) << e.text();
                EXPECT_EQ(e.problem(), c.problem);
                EXPECT_NE(e.text().find(c.saying), std::string::npos) << e.text();
            }
        }
        // As in the test above, the log is shared by the cases, so the difference counts: one
        // login for connect, none for identifyPeer, and none at all where the key is refused.
        EXPECT_EQ(occurrences(server->log(), "password for") - loginsBefore, c.connects ? 1 : 0);
        // Holds for accepted and refused keys alike: accepting a key the site holds must not add
        // it to the user's file, and a refused one must not change it.
        EXPECT_EQ(readFile(file), c.knownHosts) << "known_hosts is never written";
    }
}

// Takes a refused login, a folder that does not exist and a file opened for writing inside such a
// folder. The first and last throw, while the folder change returns false and leaves its code in
// GetLastErrorCode().
TEST_F(SecureConnectTest, SftpFailuresComeInLibsshTwosWordsWithoutThePassword)
{
    const auto server = SshdPeer::start(m_skipReason);
    ASSERT_TRUE(server) << m_skipReason;
    ConnectSettings settings = server->connectSettings();
    // The settings now hold the wrong password, and that is the text searched for below, since it
    // is the one that was sent.
    settings.password = "wrong-" + settings.password;
    try {
        m_session.connect(settings);
        ADD_FAILURE() << "a wrong password logged in";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.code(), CURLE_LOGIN_DENIED);
        EXPECT_EQ(e.text().find(settings.password), std::string::npos);
    }
    // Uses fresh settings with the right password on the same session, so it also shows that a
    // refused login does not spoil the session for the next connect.
    auto link = m_session.connect(server->connectSettings());
    EXPECT_FALSE(link->SetRemoteDir("missing"));
    // Over SFTP there is no FTP reply number, so the code is one of libcurl's own.
    EXPECT_EQ(link->GetLastErrorCode(), CURLE_REMOTE_FILE_NOT_FOUND);
    try {
        link->OpenRemoteFile("missing/version.txt", FtpLink::Access::Write);
        ADD_FAILURE() << "a file opened in a missing folder";
    } catch (const TransferError& e) {
        EXPECT_NE(e.text().find("No such file"), std::string::npos) << e.text();
    }
}

} // namespace
