/*
 * Sets a TLS server with a throw-away certificate beside a plain one and fetches across both, to
 * pin down whom a session trusts and which redirects it follows. The fixture's session knows only
 * the system's store; the tests build a second one that also accepts the test's CA.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "net/TransferError.h"
#include "net/TransferSession.h"
#include "tests/net/ThrowAwayCertificate.h"
#include "tests/support/HttpServer.h"

// https is trusted through the system's store only; tests add their own CA explicitly.
namespace {

class HttpsFetchTest : public ::testing::Test
{
protected:
    HttpServer::Options tlsOptions()
    {
        HttpServer::Options options;
        options.certFile = m_certificate.certFile();
        options.keyFile = m_certificate.keyFile();
        return options;
    }

    // A session that trusts the test's CA too.
    TransferLimits trustingTheCa() const
    {
        TransferLimits limits;
        // The certificate the server presents is also the CA to trust, since it is self-signed.
        limits.testCaFile = m_certificate.certFile();
        return limits;
    }

    // A failed read marks the test as failed and returns an empty line, so the caller's comparison
    // fails too.
    std::string firstLine(TransferSession& session, const std::string& url)
    {
        auto file = session.FetchUrl(url, TransferSession::FetchReload | TransferSession::FetchTransferAscii);
        std::string line;
        EXPECT_TRUE(file->ReadLine(line));
        return line;
    }

    // Must stay declared before m_tls: members are set up in this order, and tlsOptions() reads
    // the certificate's file names.
    ThrowAwayCertificate m_certificate;
    HttpServer m_tls{tlsOptions()};
    HttpServer m_plain;
    TransferSession m_session;
};

TEST_F(HttpsFetchTest, ASelfSignedServerIsRefusedUnlessItsCaIsGiven)
{
    writeFile(m_tls.root() / "version.txt", "2.1.60\n");
    try {
        m_session.FetchUrl(m_tls.url("/version.txt"), TransferSession::FetchReload);
        ADD_FAILURE() << "an unknown certificate was accepted";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.code(), CURLE_PEER_FAILED_VERIFICATION) << e.text();
        EXPECT_FALSE(e.text().empty());
    }
    // The same address works once the CA is given, so the refusal above was about trust and not
    // about the server.
    TransferSession trusting(trustingTheCa());
    EXPECT_EQ(firstLine(trusting, m_tls.url("/version.txt")), "2.1.60");
}

TEST_F(HttpsFetchTest, RedirectsMayGainTlsButNeverLoseIt)
{
    // Trusting the CA rules out the certificate as the cause of the failure below.
    TransferSession trusting(trustingTheCa());
    writeFile(m_tls.root() / "version.txt", "secure\n");
    writeFile(m_plain.root() / "version.txt", "plain\n");
    EXPECT_EQ(firstLine(trusting, m_plain.url("/__redirect/" + m_tls.url("/version.txt"))), "secure");
    try {
        trusting.FetchUrl(m_tls.url("/__redirect/" + m_plain.url("/version.txt")), TransferSession::FetchReload);
        ADD_FAILURE() << "followed a redirect from https to http";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.code(), CURLE_UNSUPPORTED_PROTOCOL);
        EXPECT_FALSE(e.text().empty());
    }
    // The plain server holds the file and could have served it. A count of 0 shows that the
    // redirect was refused before any request went out in the clear.
    EXPECT_EQ(m_plain.requestCount("/version.txt"), 0);
}

} // namespace
