/*
 * Pins how a LinkFailure pairs a number with its source. One test runs a table of failures through
 * noSuchFile(), where the same number must give different answers under different sources; the
 * other turns TransferErrors into LinkFailures and checks that source, code and text come through.
 * Both work on values in memory, so they need no server or connection.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "net/LinkFailure.h"
#include "net/TransferError.h"

// A failure's code means something only with its source: the same number from two sources is
// two different failures.
namespace {

using Source = LinkFailure::Source;

TEST(LinkFailureTest, OnlyTheServersOrSftpsMissingFileCountsAsNoSuchFile)
{
    struct Case
    {
        const char* what;
        LinkFailure failure;
        bool noSuchFile;
    };
    // The rows cross numbers between sources: 550 counts as a reply but not as a libcurl code or
    // one of ours, and 78, the value of CURLE_REMOTE_FILE_NOT_FOUND, counts from libcurl but not
    // as a reply.
    const std::vector<Case> cases = {
        {"FTP 550", LinkFailure::ftpReply(550), true},
        {"FTP 450", LinkFailure::ftpReply(450), true},
        {"FTP 530", LinkFailure::ftpReply(530), false},
        {"SFTP: no such file", LinkFailure::curl(CURLE_REMOTE_FILE_NOT_FOUND), true},
        {"libcurl code 550 is not a reply", LinkFailure::curl(550), false},
        {"FTP reply 78 is not libcurl's", LinkFailure::ftpReply(CURLE_REMOTE_FILE_NOT_FOUND), false},
        {"errno ENOENT: a local file", LinkFailure::system(ENOENT), false},
        {"ours", LinkFailure::ours(550), false},
        {"no failure", LinkFailure(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.failure.noSuchFile(), c.noSuchFile);
    }
}

TEST(LinkFailureTest, ARaisedFailureKeepsWhoGaveItsCode)
{
    const LinkFailure reply = LinkFailure::of(TransferError::reply(550, "550 No such file"));
    EXPECT_EQ(reply.source, Source::FtpReply);
    EXPECT_EQ(reply.code, 550);
    EXPECT_EQ(reply.text, "550 No such file");
    // An error built without reply() has its code taken as libcurl's.
    const LinkFailure client = LinkFailure::of(TransferError(CURLE_FAILED_INIT, "init"));
    EXPECT_EQ(client.source, Source::Curl);
    EXPECT_EQ(client.code, CURLE_FAILED_INIT);
    // errno 2 and CURLE_FAILED_INIT share a number, never a meaning.
    const LinkFailure local = LinkFailure::system(ENOENT);
    EXPECT_EQ(local.code, client.code);
    EXPECT_NE(local.source, client.source);
    EXPECT_TRUE(local.failed());
    EXPECT_FALSE(LinkFailure().failed());
}

} // namespace
