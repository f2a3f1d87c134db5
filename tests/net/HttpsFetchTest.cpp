#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "net/TransferError.h"
#include "net/TransferSession.h"
#include "tests/net/ScopedLimits.h"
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

    std::string firstLine(const std::string& url)
    {
        auto file = m_session.FetchUrl(url, TransferSession::FetchReload | TransferSession::FetchTransferAscii);
        std::string line;
        EXPECT_TRUE(file->ReadLine(line));
        return line;
    }

    ThrowAwayCertificate m_certificate;
    HttpServer m_tls{tlsOptions()};
    HttpServer m_plain;
    TransferSession m_session;
    ScopedLimits m_limits;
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
    m_limits->testCaFile = m_certificate.certFile();
    EXPECT_EQ(firstLine(m_tls.url("/version.txt")), "2.1.60");
}

TEST_F(HttpsFetchTest, RedirectsMayGainTlsButNeverLoseIt)
{
    m_limits->testCaFile = m_certificate.certFile();
    writeFile(m_tls.root() / "version.txt", "secure\n");
    writeFile(m_plain.root() / "version.txt", "plain\n");
    EXPECT_EQ(firstLine(m_plain.url("/__redirect/" + m_tls.url("/version.txt"))), "secure");
    try {
        m_session.FetchUrl(m_tls.url("/__redirect/" + m_plain.url("/version.txt")), TransferSession::FetchReload);
        ADD_FAILURE() << "followed a redirect from https to http";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.code(), CURLE_UNSUPPORTED_PROTOCOL);
        EXPECT_FALSE(e.text().empty());
    }
    EXPECT_EQ(m_plain.requestCount("/version.txt"), 0);
}

} // namespace
