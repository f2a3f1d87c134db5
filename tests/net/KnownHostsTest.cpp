/*
 * Checks host key verdicts against a known_hosts text built from real key pairs. makeKey runs
 * ssh-keygen through output and keeps the public line with its fingerprint, and the test sets
 * those lines under different host names and markers. For each case knownHostKeys picks the keys
 * that apply to a host and port, then judgeHostKey weighs the shown key's type and fingerprint
 * against them. The keys must be made first, because the text and the expected verdicts are both
 * built from them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/KnownHosts.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A key pair made by ssh-keygen, with its public line and its fingerprint as ssh-keygen shows them.
struct HostKey
{
    std::string line; // "ssh-ed25519 AAAA... comment"
    std::string fingerprint;
};

// Gives back only what the command writes to standard output. The exit status is dropped and a
// pipe that cannot be opened yields empty text, so a caller has to judge success by the text or by
// the files left behind.
std::string output(const std::string& command)
{
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        text += buffer;
    if (pipe != nullptr)
        ::pclose(pipe);
    return text;
}

HostKey makeKey(const fs::path& dir, const std::string& name, const std::string& type)
{
    const fs::path key = dir / name;
    // Standard input comes from /dev/null, so a question read from there meets end of file instead
    // of holding up the test.
    output("ssh-keygen -q -t " + type + " -N '' -C " + name + " -f " + key.string() + " </dev/null");
    HostKey made;
    made.line = readFile(key.string() + ".pub");
    // The line end goes, so that the test can put the line into a larger text and end it itself.
    while (!made.line.empty() && made.line.back() == '\n')
        made.line.pop_back();
    const std::string shown = output("ssh-keygen -l -f " + key.string() + ".pub"); // "256 SHA256:... name (ED25519)"
    // Takes the second word: in "256 SHA256:abc shop (ED25519)" the spaces stand at 3 and 14, so
    // this is substr(4, 10), "SHA256:abc". For an empty listing npos + 1 wraps to 0 and the
    // fingerprint comes out empty.
    made.fingerprint = shown.substr(shown.find(' ') + 1, shown.find(' ', shown.find(' ') + 1) - shown.find(' ') - 1);
    return made;
}

std::string typeOf(const HostKey& key)
{
    return key.line.substr(0, key.line.find(' '));
}

} // namespace

// The file's verdict on the key a server shows, as ssh would give it: plain, patterned, hashed
// and bracketed names, revoked keys, another key for the same host.
TEST(KnownHosts, JudgeTheKeyAServerShowsAsSshWould)
{
    if (std::system("command -v ssh-keygen >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ssh-keygen is not installed";
    TempDir dir;
    const HostKey shop = makeKey(dir.path(), "shop", "ed25519");
    const HostKey club = makeKey(dir.path(), "club", "ed25519");
    const HostKey rotated = makeKey(dir.path(), "rotated", "ed25519");
    const HostKey stolen = makeKey(dir.path(), "stolen", "ed25519");
    const HostKey ecdsa = makeKey(dir.path(), "ecdsa", "ecdsa");

    // The club's line, hashed by ssh-keygen itself as HashKnownHosts writes it.
    const fs::path hashed = dir / "hashed";
    // The brackets and the port are part of the name that gets hashed, so the same host at port 22
    // must not match this line.
    writeFile(hashed, "[sftp.club.example]:2222 " + club.line + "\n");
    // ssh-keygen -H rewrites the file in place, which is why the line is read back from it
    // afterwards.
    output("ssh-keygen -q -H -f " + hashed.string() + " 2>/dev/null");
    const std::string hashedLine = readFile(hashed);
    // Had the hashing failed, the file would still hold the plain name and the hashed cases could
    // pass without testing a hash.
    ASSERT_EQ(hashedLine.rfind("|1|", 0), 0u) << hashedLine;

    // hashedLine brings its own line end from the file; the other key lines lost theirs in makeKey
    // and get one here.
    const std::string file = "# the user's known hosts\n"
        "shop.example,192.0.2.7 " + shop.line + "\n" +
        hashedLine +
        "*.wild.example,!bad.wild.example " + shop.line + "\n"
        "[rotating.example]:2200 " + rotated.line + "\n"
        "@revoked * " + stolen.line + "\n"
        "@cert-authority *.example " + club.line + "\n"
        "broken.example ssh-ed25519 not-base64!\n"
        "ecdsa.example " + ecdsa.line + "\n";

    struct Case
    {
        const char* label;
        std::string host;
        int port;
        // A reference to one of the keys above, which outlive the list of cases.
        const HostKey& shown;
        KnownHostVerdict verdict;
    };
    // Different needs a known key of the same type: club and shop are both ed25519, so club at
    // shop.example is Different, while ecdsa.example has only an ecdsa key on record and shop's
    // ed25519 key is Unknown there.
    const std::vector<Case> cases = {
        {"a plain name", "shop.example", 22, shop, KnownHostVerdict::Trusted},
        {"in another case", "SHOP.example", 22, shop, KnownHostVerdict::Trusted},
        {"the second name of a line", "192.0.2.7", 22, shop, KnownHostVerdict::Trusted},
        {"another key for a known host", "shop.example", 22, club, KnownHostVerdict::Different},
        {"the name at another port", "shop.example", 2222, shop, KnownHostVerdict::Unknown},
        {"a hashed name with its port", "sftp.club.example", 2222, club, KnownHostVerdict::Trusted},
        {"a hashed name at another port", "sftp.club.example", 22, club, KnownHostVerdict::Unknown},
        {"a pattern", "a.wild.example", 22, shop, KnownHostVerdict::Trusted},
        {"a pattern's exclusion", "bad.wild.example", 22, shop, KnownHostVerdict::Unknown},
        {"a bracketed port", "rotating.example", 2200, rotated, KnownHostVerdict::Trusted},
        {"a revoked key anywhere", "shop.example", 22, stolen, KnownHostVerdict::Revoked},
        {"a certificate authority names no host key", "ca.example", 22, club, KnownHostVerdict::Unknown},
        {"a line out of form", "broken.example", 22, shop, KnownHostVerdict::Unknown},
        {"a key of another type is no other key", "ecdsa.example", 22, shop, KnownHostVerdict::Unknown},
        {"an unknown host", "elsewhere.example", 22, shop, KnownHostVerdict::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<KnownHostKey> known = knownHostKeys(file, c.host, c.port);
        // The type goes in beside the fingerprint because a mismatch counts only within one type.
        // EXPECT lets the remaining cases run after a failure.
        EXPECT_EQ(judgeHostKey(known, typeOf(c.shown), c.shown.fingerprint), c.verdict);
    }
}
