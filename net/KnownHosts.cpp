/*
 * Reads the text of a known_hosts file into the keys it gives for one server, then judges a shown
 * key against them. knownHostKeys takes the text line by line: it splits a line into words, tests
 * the name field, decodes the blob, and drops the line at the first step that does not fit.
 * judgeHostKey compares types and fingerprints alone, so the shown key must be described in the
 * forms that sshKeyType and hostKeyFingerprint give. Nothing is kept between calls.
 */
#include "net/KnownHosts.h"

#include "base/AsciiCase.h"
#include "net/Fingerprint.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>

namespace {

// A known_hosts line is a few hundred bytes; a longer one is not of this form.
constexpr std::size_t kLongestLine = 16384;

// The words are views into the line, so they hold only as long as the caller's text does.
std::vector<std::string_view> wordsOf(std::string_view line)
{
    std::vector<std::string_view> words;
    for (std::size_t from = 0; from < line.size();) {
        from = line.find_first_not_of(" \t", from);
        if (from == std::string_view::npos)
            break;
        const std::size_t end = std::min(line.find_first_of(" \t", from), line.size());
        words.push_back(line.substr(from, end - from));
        from = end;
    }
    return words;
}

std::string decodedBase64(std::string_view text)
{
    // Base64 counts only in whole groups of four, padding included. The length limit also keeps
    // the cast to int in range.
    if (text.empty() || text.size() % 4 != 0 || text.size() > kLongestLine)
        return {};
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return {};
    // EVP_DecodeBlock counts the padding as bytes.
    std::size_t padding = 0;
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        ++padding;
    // A 20-byte hash is 28 characters ending in one "=": 21 bytes are counted and 20 kept. The cap
    // of 2 keeps text made only of "=" from taking off more than was decoded.
    bytes.resize(static_cast<std::size_t>(length) - std::min<std::size_t>(padding, 2));
    return bytes;
}

// ssh's glob: "*" any run of characters, "?" any one.
bool globMatches(std::string_view pattern, std::string_view name)
{
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for no characters at all; its place and the name's are kept
            // for a later retry.
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one character more and the rest is tried again:
            // "a*bc" on "abbc" fails at the second "b", then matches with the star holding the
            // first.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// "|1|salt|hash": the HMAC-SHA1 of the name as written, keyed with the salt.
bool hashedMatches(std::string_view entry, const std::string& name)
{
    const std::size_t bar = entry.find('|', 3);
    if (entry.substr(0, 3) != "|1|" || bar == std::string_view::npos)
        return false;
    const std::string salt = decodedBase64(entry.substr(3, bar - 3));
    const std::string hash = decodedBase64(entry.substr(bar + 1));
    // Text that did not decode comes back empty and ends here; 20 bytes is the length of a SHA-1
    // digest.
    if (salt.empty() || hash.size() != 20)
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()), reinterpret_cast<const unsigned char*>(name.data()),
             name.size(), digest, &length) == nullptr)
        return false;
    return length == hash.size() && std::memcmp(hash.data(), digest, length) == 0;
}

// Whether the line's names take the server: one of them matches and none that excludes does.
bool namesServer(std::string_view names, const std::string& written)
{
    bool matched = false;
    for (std::size_t from = 0; from <= names.size();) {
        const std::size_t comma = std::min(names.find(',', from), names.size());
        std::string_view pattern = names.substr(from, comma - from);
        from = comma + 1;
        const bool negated = !pattern.empty() && pattern.front() == '!';
        if (negated)
            pattern.remove_prefix(1);
        const bool match = pattern.substr(0, 1) == "|" ? hashedMatches(pattern, written) : globMatches(pattern, written);
        // An exclusion wins wherever it stands: "*.example.org,!ftp.example.org" does not take
        // ftp.example.org, though the first pattern matched it.
        if (match && negated)
            return false;
        matched = matched || match;
    }
    return matched;
}

} // namespace

std::vector<KnownHostKey> knownHostKeys(std::string_view knownHosts, const std::string& host, int port)
{
    // ssh writes a host at another port than 22 as "[host]:port", in lower case, and compares
    // names so.
    const std::string name = asciiLower(host);
    // Example.org at port 2222 becomes "[example.org]:2222"; globMatches takes the brackets
    // literally.
    const std::string written = port == 22 ? name : "[" + name + "]:" + std::to_string(port);
    std::vector<KnownHostKey> keys;
    for (std::size_t from = 0; from < knownHosts.size();) {
        const std::size_t end = std::min(knownHosts.find('\n', from), knownHosts.size());
        const std::string_view line = knownHosts.substr(from, end - from);
        from = end + 1;
        if (line.size() > kLongestLine)
            continue;
        std::vector<std::string_view> words = wordsOf(line);
        if (words.empty() || words.front().front() == '#')
            continue;
        bool revoked = false;
        if (words.front().front() == '@') {
            if (words.front() != "@revoked")
                continue; // a certificate authority's line names no host key
            revoked = true;
            // With the marker gone, names, type and blob are words 0, 1 and 2 on either kind of
            // line.
            words.erase(words.begin());
        }
        if (words.size() < 3 || !namesServer(words[0], written))
            continue;
        const std::string blob = decodedBase64(words[2]);
        const std::string type = sshKeyType(blob);
        // A blob that did not decode has no type, so it is dropped here too.
        if (type.empty() || type != words[1])
            continue;
        keys.push_back({revoked, type, hostKeyFingerprint(blob.data(), blob.size())});
    }
    return keys;
}

std::string sshKeyType(std::string_view blob)
{
    if (blob.size() < 4)
        return {};
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(blob[i])); };
    // The length is big-endian: 00 00 00 0B announces the 11 characters of "ssh-ed25519". Without
    // the unsigned cast, bytes from 0x80 up would extend their sign.
    const std::size_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (length == 0 || length > 64 || length > blob.size() - 4)
        return {};
    return std::string(blob.substr(4, length));
}

KnownHostVerdict judgeHostKey(const std::vector<KnownHostKey>& known, const std::string& type,
                              const std::string& fingerprint)
{
    bool trusted = false;
    bool different = false;
    for (const KnownHostKey& key : known) {
        if (key.revoked && key.fingerprint == fingerprint)
            return KnownHostVerdict::Revoked; // whatever else the file says
        // A revoked line for some other key says nothing about this one, not even that it is
        // different.
        if (key.revoked || key.type != type)
            continue;
        trusted = trusted || key.fingerprint == fingerprint;
        different = different || key.fingerprint != fingerprint;
    }
    // One match is enough: a server listed with two keys of a type is trusted when it shows
    // either.
    return trusted ? KnownHostVerdict::Trusted : different ? KnownHostVerdict::Different : KnownHostVerdict::Unknown;
}
