/*
 * Pins down how a site's manifest is written, parsed, compared and fetched. Written text goes back
 * through the parser and must give the same entries, while hand-built texts with a defect must
 * give no manifest at all. The comparison tests feed recorded, packaged and on-site values
 * straight to the functions, without a connection. Only the last test starts an FTP server, and it
 * reads the files it has put there through one link. The tests share nothing but two constant
 * hashes and a helper that frames lines as a manifest, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/FtpLink.h"
#include "net/TransferSession.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"
#include "upload/SiteManifest.h"

namespace {

// 64 lower-case hex digits is the form the parser takes for a hash; a 63-digit one and an
// upper-case one are refused below.
const std::string kHash(64, 'a');
const std::string kOtherHash(64, 'b');

// Puts the format line before the given lines and a matching count after them, so a refusal comes
// from the lines themselves and not from the frame. With no lines the text is the format line and
// "end 0".
std::string manifestWith(const std::vector<std::string>& lines)
{
    std::string text = std::string(kManifestFormat) + "\n";
    for (const auto& line : lines)
        text += line + "\n";
    return text + "end " + std::to_string(lines.size()) + "\n";
}

} // namespace

// Whatever bytes a path or a time holds, the text keeps one line per file and four fields per
// line, and reads back as written.
TEST(SiteManifest, EveryByteOfAPathOrTimeSurvivesTheText)
{
    std::string everyByte;
    // The counter is an int because a char could not reach 256. The result holds 254 bytes: 1 to
    // 255 without the slash, which separates the parts of a path.
    for (int c = 1; c < 256; ++c)
        if (c != '/')
            everyByte += static_cast<char>(c);
    Manifest manifest;
    manifest["plain/index.php"] = {kHash, 42, "20261222090000"};
    manifest["with space/and\ttab.jpg"] = {kOtherHash, 0, "Dec 22 09:00"};
    // An empty time here and a time of "-" in the next entry must stay distinct after reading, so
    // the two may not share one written form.
    manifest["line\nbreak\r.txt"] = {kHash, 7, ""};
    // The name holds a literal backslash followed by x41. Written unescaped, it would look like an
    // escape and could come back as the letter A.
    manifest["back\\slash\\x41"] = {kHash, -1, "-"};
    manifest["-leading dash"] = {kHash, 1, "-1"};
    // The size does not fit in 32 bits, so a narrower type anywhere on the way would show.
    manifest["caf\xc3\xa9/\xff\xfe"] = {kHash, 123456789012345, "20261222090000.123"};
    manifest[everyByte] = {kOtherHash, 1, everyByte};

    const std::string text = manifestText(manifest);
    std::size_t lines = 0;
    // Each search starts one past the last hit. When none is left, the condition ends the loop
    // before npos is incremented.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
        ++lines;
    // The two extra lines are the format line and the end line: seven entries give nine lines. A
    // line feed left raw in a path or time would raise the count.
    EXPECT_EQ(lines, manifest.size() + 2) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.rfind(std::string(kManifestFormat) + "\n", 0), 0u);

    const std::optional<Manifest> read = parseManifest(text);
    ASSERT_TRUE(read.has_value()) << text;
    ASSERT_EQ(read->size(), manifest.size());
    for (const auto& [path, entry] : manifest) {
        SCOPED_TRACE(path);
        // Asserted first because at() throws for a path that is absent.
        ASSERT_EQ(read->count(path), 1u);
        EXPECT_EQ(read->at(path).sha256, entry.sha256);
        EXPECT_EQ(read->at(path).size, entry.size);
        EXPECT_EQ(read->at(path).time, entry.time);
    }
    // A server that stores the text with CR LF line ends gives the same manifest.
    std::string crlf;
    // The text was just shown to hold no CR, so the ones added here are the only ones.
    for (const char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(parseManifest(crlf)->size(), manifest.size());
}

// A manifest that is not ours, of another version, truncated or with a line out of form is not
// used at all: the update then sends every file.
TEST(SiteManifest, ATextOutOfFormIsNoManifest)
{
    struct Case
    {
        std::string why;
        std::string text;
    };
    // The texts cut short are put together by hand, since manifestWith would close them with a
    // valid end line. The one cut at the end of a line has only whole, valid lines, so just the
    // absent end line gives it away.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"another format", "upormiva manifest 2\n" + kHash + " 1 t a.txt\n"},
        {"a journal", "upormiva temporary files\n.htupormiva-0badc0de-1\n"},
        {"garbage", std::string("\x00\x01garbage\xff", 11)},
        {"cut inside a line", std::string(kManifestFormat) + "\n" + kHash + " 1 t a.txt\n" + kHash + " 2 t b"},
        {"cut at the end of a line", std::string(kManifestFormat) + "\n" + kHash + " 1 t a.txt\n"},
        {"cut inside the end line", std::string(kManifestFormat) + "\n" + kHash + " 1 t a.txt\nend"},
        {"a count that differs", std::string(kManifestFormat) + "\n" + kHash + " 1 t a.txt\nend 2\n"},
        {"lines after the end", manifestWith({kHash + " 1 t a.txt"}) + kHash + " 1 t b.txt\n"},
        {"cut after the hash", manifestWith({kHash + " 1 t a.txt", kHash})},
        {"a short hash", manifestWith({kHash.substr(1) + " 1 t a.txt"})},
        {"an upper-case hash", manifestWith({std::string(64, 'A') + " 1 t a.txt"})},
        {"a size that is no number", manifestWith({kHash + " 1k t a.txt"})},
        {"a size that overflows", manifestWith({kHash + " 99999999999999999999 t a.txt"})},
        {"five fields", manifestWith({kHash + " 1 t a.txt extra"})},
        {"two spaces", manifestWith({kHash + "  1 t a.txt"})},
        {"a broken escape", manifestWith({kHash + " 1 t a\\x4"})},
        {"an escape of no hex", manifestWith({kHash + " 1 t a\\xzz.txt"})},
        {"a path that climbs", manifestWith({kHash + " 1 t ../outside.php"})},
        {"an absolute path", manifestWith({kHash + " 1 t /etc/passwd"})},
        {"an empty part", manifestWith({kHash + " 1 t a//b.txt"})},
        {"an empty path", manifestWith({kHash + " 1 t -"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(parseManifest(c.text).has_value());
    }
    // An empty manifest is a valid answer and differs from having none.
    EXPECT_TRUE(parseManifest(manifestWith({})).has_value()) << "a site with no file of the release";
}

// Skipped only when the package holds the same bytes and the server the same size and the same
// time to the second as when the update ended.
TEST(SiteManifest, AFileIsUnchangedOnlyWhenHashSizeAndTimeAgree)
{
    struct Case
    {
        std::string why;
        ManifestEntry recorded;
        std::string packageHash;
        RemoteEntry onSite;
        bool unchanged;
    };
    const std::string t1 = "20261226060912";
    const std::string t2 = "20261226060913";
    // Equal values are not enough: a size of -1, an empty time or a time coarser than a second
    // matches on both sides and still counts as changed.
    const std::vector<Case> cases = {
        {"all agree", {kHash, 10, t1}, kHash, {10, t1}, true},
        {"all agree, a fraction of a second given", {kHash, 10, t1 + ".250"}, kHash, {10, t1 + ".250"}, true},
        {"changed in the release", {kHash, 10, t1}, kOtherHash, {10, t1}, false},
        {"changed size on the server", {kHash, 10, t1}, kHash, {11, t1}, false},
        {"touched a second later on the server", {kHash, 10, t1}, kHash, {10, t2}, false},
        {"touched earlier on the server", {kHash, 10, t2}, kHash, {10, t1}, false},
        {"a fraction later on the server", {kHash, 10, t1 + ".250"}, kHash, {10, t1 + ".750"}, false},
        {"no size recorded", {kHash, -1, t1}, kHash, {-1, t1}, false},
        {"no time recorded", {kHash, 10, ""}, kHash, {10, ""}, false},
        {"no time on the server", {kHash, 10, t1}, kHash, {10, ""}, false},
        {"no hash measured", {kHash, 10, t1}, "", {10, t1}, false},
        // A long listing's minute, or an old file's day: a change within it would not show.
        {"a time to the minute", {kHash, 10, "Dec 26 06:09"}, kHash, {10, "Dec 26 06:09"}, false},
        {"a time to the day", {kHash, 10, "Dec 26  2025"}, kHash, {10, "Dec 26  2025"}, false},
        {"a modify fact without seconds", {kHash, 10, "202612260609"}, kHash, {10, "202612260609"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(unchangedOnSite(c.recorded, c.packageHash, c.onSite), c.unchanged);
        // asRecorded is not given the package's hash, so its answer can be held against the same
        // expectation only where that hash equals the recorded one. With another hash, the file
        // may be as recorded and still need sending.
        if (c.packageHash == kHash) {
            EXPECT_EQ(asRecorded(c.recorded, c.onSite), c.unchanged) << "whatever the package holds";
        }
    }
}

// A site is outside input: what is read of its manifest is bounded, and a missing one is none.
TEST(SiteManifest, ReadingStopsAtTheBound)
{
    FtpServer server;
    Manifest manifest;
    manifest["gallery/a b.jpg"] = {kHash, 5, "20261222090000"};
    writeFile(server.home() / "fits", manifestText(manifest));
    std::string huge = manifestWith({});
    // Stops at the first length above kManifestBytes. The current length ends each name, which
    // gives every added line a different path.
    while (huge.size() <= kManifestBytes)
        huge += kHash + " 1 t " + std::string(200, 'x') + std::to_string(huge.size()) + "\n";
    writeFile(server.home() / "huge", huge);
    writeFile(server.home() / "binary", randomBytes(100000, 3));

    // Declared before the link, so the session is destroyed after it, and the server after both.
    TransferSession session;
    auto link = session.ConnectFtp("127.0.0.1", server.user(), server.password(), server.port(), 1);
    const std::optional<Manifest> read = readManifest(*link, "/fits");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->at("gallery/a b.jpg").time, "20261222090000");
    EXPECT_FALSE(readManifest(*link, "/huge").has_value());
    EXPECT_FALSE(readManifest(*link, "/binary").has_value());
    EXPECT_FALSE(readManifest(*link, "/missing").has_value());
    // The link is still good for the update's next step.
    EXPECT_TRUE(readManifest(*link, "/fits").has_value());
}
