/*
 * Feeds fixed server replies to the FTP reply parser and compares what it reads out of them. Most
 * tests call static functions that take a reply or the lines of a FEAT answer and keep nothing
 * between calls. The last one builds up state: it passes sent and received lines to the trace
 * callback in session order, since a reply is filed under the command sent before it, and then
 * queries the collected exchanges.
 */
#include <gtest/gtest.h>

#include <tuple>

#include <set>
#include <string>
#include <vector>

#include "net/FtpReplies.h"

// What the links read out of the server's replies, without a server: the trace as libcurl
// hands it over, the folder of a PWD reply and the machine listing a FEAT reply offers.
namespace {

// Calls the callback the way libcurl does, with a pointer, a length and the user pointer that
// leads back to the object. The text is taken by value to get the writable buffer the signature
// wants; it is gone after the call, so whatever is kept must be a copy.
void trace(FtpReplies& replies, curl_infotype type, std::string text)
{
    FtpReplies::onTrace(nullptr, type, text.data(), text.size(), &replies);
}

TEST(FtpRepliesTest, PwdRepliesGiveTheirFolder)
{
    struct Case
    {
        const char* reply;
        bool parsed;
        const char* folder;
    };
    // Only a 257 reply with a closed, non-empty quoted path counts. Inside the quotes a doubled
    // quote stands for one, so "/a ""quoted"" name" gives /a "quoted" name, and text after the
    // closing quote is ignored.
    const std::vector<Case> cases = {
        {"257 \"/site\" is the current directory", true, "/site"},
        {"257 \"/\"", true, "/"},
        {"257 \"/a \"\"quoted\"\" name\" here", true, "/a \"quoted\" name"},
        {"257 \"/with space/and\ttab\"", true, "/with space/and\ttab"},
        {"257 \"\" nothing named", false, ""},
        {"257 \"/never closed", false, ""},
        {"257 no quotes at all", false, ""},
        {"250 \"/site\" another reply", false, ""},
        {"550 \"/site\": no such folder", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::string folder;
        const bool parsed = FtpReplies::parsePwd(c.reply, folder);
        EXPECT_EQ(parsed, c.parsed);
        EXPECT_TRUE(!parsed || folder == c.folder) << folder; // the link keeps its folder on false
    }
}

// In a FEAT line an asterisk marks a fact the server sends without being asked. Both size and
// modify need one: "size;modify*;" is refused because size would have to be requested first.
TEST(FtpRepliesTest, FeatOffersAMachineListingOnlyWithSizeAndModifyUnasked)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> features;
        bool offered;
    };
    // MLST and MLSD both count, in any letter case and after any number of blanks, but the facts
    // must stand on the line that names one of them.
    const std::vector<Case> cases = {
        {"pyftpdlib", {" EPRT", " MLST type*;perm*;size*;modify*;unique*;", " UTF8"}, true},
        {"MLSD named instead", {" MLSD size*;modify*;"}, true},
        {"letter case and blanks", {"   mlst Type*;Size*;Modify*;"}, true},
        {"size not listed unasked", {" MLST type*;size;modify*;"}, false},
        {"no modify", {" MLST type*;size*;"}, false},
        {"no machine listing (vsftpd)", {" EPRT", " EPSV", " PASV", " SIZE", " UTF8"}, false},
        {"facts without the feature", {" SIZE*;MODIFY*"}, false},
        {"blank lines only", {"", "   "}, false},
        {"no features", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FtpReplies::offersMachineListing(c.features), c.offered);
    }
}

// Unlike the machine listing check, offersMlst wants the exact word MLST and no facts, so MLSD
// alone does not satisfy it.
TEST(FtpRepliesTest, FeatNamesMlstAndTheHashesOffered)
{
    using Hashes = std::set<std::string>;
    struct Case
    {
        const char* what;
        std::vector<std::string> features;
        bool mlst;
        Hashes hashes;
    };
    // The HASH line is split at its semicolons, and each name is put in lower case behind "hash ",
    // keeping the asterisk of the current one: "HASH SHA-1*;MD5" would give "hash sha-1*" and
    // "hash md5". XSHA256 and XMD5 stand for themselves, and XCRC is left out.
    const std::vector<Case> cases = {
        {"MLST alone", {" MLST"}, true, {}},
        {"MLST with facts", {" MLST size*;modify*;"}, true, {}},
        {"MLSD is not MLST", {" MLSD size*;modify*;"}, false, {}},
        {"a word that starts like it", {" MLSTX"}, false, {}},
        {"HASH with its current one", {" HASH SHA-1*;SHA-256;MD5"}, false,
         Hashes{"hash sha-1*", "hash sha-256", "hash md5"}},
        {"the older commands", {" XSHA256", " XMD5", " XCRC"}, false, Hashes{"xsha256", "xmd5"}},
        {"letter case", {"  hash sha-256*", " Mlst Type*;"}, true, Hashes{"hash sha-256*"}},
        {"none", {" SIZE", " UTF8"}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FtpReplies::offersMlst(c.features), c.mlst);
        EXPECT_EQ(FtpReplies::hashesOffered(c.features), c.hashes);
    }
}

// The digest is the first word of its kind's length in hex digits after the code, whatever the
// server puts around it.
TEST(FtpRepliesTest, HashRepliesGiveTheirDigest)
{
    // Upper case on purpose: the digest is expected back in lower case.
    const std::string sha256(64, 'A');
    // Each entry holds the reply, the number of hex digits wanted and the digest expected, empty
    // for none. A word must match the length exactly, so 64 digits do not yield a 40-digit digest,
    // and 63 digits followed by a g fail although the word is 64 long. Of two fitting words the
    // first wins.
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
        {"213 SHA-256 0-49 " + sha256 + " /index.php", 64, std::string(64, 'a')},
        {"250 " + std::string(40, 'f'), 40, std::string(40, 'f')},
        {"213 " + std::string(32, '0') + " name " + std::string(32, '1'), 32, std::string(32, '0')},
        {"213 SHA-256 0-49 " + sha256.substr(1) + " name", 64, ""},           // one digit short
        {"213 SHA-256 0-49 " + std::string(63, 'a') + "g name", 64, ""},     // not hex
        {"213 " + sha256, 40, ""},                                            // another kind's length
        {"213", 64, ""},
        {"", 64, ""},
    };
    for (const auto& [reply, digits, digest] : cases) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(FtpReplies::digestIn(reply, digits), digest);
    }
}

TEST(FtpRepliesTest, TheTraceKeepsEachCommandsFinalReplyAndNoPassword)
{
    FtpReplies replies;
    // The greeting arrives before any command, so it is filed under an empty one.
    trace(replies, CURLINFO_HEADER_IN, "220 ready\r\n");
    trace(replies, CURLINFO_HEADER_OUT, "USER site\r\n");
    trace(replies, CURLINFO_HEADER_IN, "331 password please\r\n");
    trace(replies, CURLINFO_HEADER_OUT, "PASS secret-word\r\n");
    trace(replies, CURLINFO_HEADER_IN, "230 in\r\n");
    trace(replies, CURLINFO_HEADER_OUT, "FEAT\r\n");
    // The hyphen after the code opens a reply of several lines; it ends at the line with the same
    // code and a blank.
    trace(replies, CURLINFO_HEADER_IN, "211-Features:\r\n");
    trace(replies, CURLINFO_HEADER_IN, " MLST size*;modify*;\r\n");
    trace(replies, CURLINFO_HEADER_IN, "211 End\r\n");
    trace(replies, CURLINFO_HEADER_OUT, "PASV\r\n");
    trace(replies, CURLINFO_HEADER_IN, "227 Entering Passive Mode (127,0,0,1,4,1)\r\n");

    // The greeting plus USER, PASS, FEAT and PASV make five. An ASSERT, because the checks below
    // index into the list.
    ASSERT_EQ(replies.exchanges().size(), 5u);
    EXPECT_EQ(replies.exchanges()[0].command, "");
    EXPECT_EQ(replies.exchanges()[0].code, 220);
    for (const auto& exchange : replies.exchanges())
        EXPECT_EQ(exchange.command.find("secret-word"), std::string::npos);
    // PASS can still be looked up by its name, although the argument sent with it is kept nowhere
    // in the commands.
    ASSERT_NE(replies.find("PASS"), nullptr);
    EXPECT_EQ(replies.find("PASS")->code, 230);
    const FtpReplies::Exchange* feat = replies.find("FEAT");
    ASSERT_NE(feat, nullptr);
    EXPECT_EQ(feat->code, 211);
    // Lines are stored without CR LF but with their leading blank, and the closing "211 End" is
    // not among them. They can go straight to offersMachineListing.
    EXPECT_EQ(feat->lines, (std::vector<std::string>{"211-Features:", " MLST size*;modify*;"}));
    EXPECT_TRUE(FtpReplies::offersMachineListing(feat->lines));
    EXPECT_EQ(replies.lastReply()->code, 227);
    // Taking the passive reply uses it up, so the same 227 is not reported twice.
    EXPECT_TRUE(replies.takePassiveReply());
    EXPECT_FALSE(replies.takePassiveReply()); // once
    // A command that was never sent gives null, not the latest exchange.
    EXPECT_EQ(replies.find("RETR x"), nullptr);
}

} // namespace
