/*
 * Builds and recognizes the names an upload gives its files on the site, and writes and parses the
 * journal that lists the temporary ones. Names are made from a folder, a fixed prefix, a token and
 * a number, and the two checks look only at the last path part. Parsing a journal relies on the
 * temporary-name check, so a change to the name format has to be made in both the builders and the
 * checks.
 */
#include "upload/ReplacementNames.h"

#include <cstdio>
#include <random>

namespace {

constexpr const char* kPrefix = ".htupormiva-";
// Begins with kPrefix too, but the "o" of "old" is no hexadecimal digit, so isTemporaryName turns
// kept names down and a journal cannot name one for removal.
constexpr const char* kKeptPrefix = ".htupormiva-old-";
constexpr const char* kJournalHeading = "upormiva temporary files";

std::string withSlash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

std::string leafOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string newReplacementToken()
{
    std::random_device random;
    char token[9];
    // Zero padding keeps the token at eight digits, the width isKeptName counts on: 0x12ab becomes
    // "000012ab". The ninth char holds the terminating null.
    std::snprintf(token, sizeof token, "%08x", static_cast<unsigned>(random()));
    return token;
}

std::string temporaryNameFor(const std::string& remotePath, const std::string& token, std::size_t number)
{
    const std::size_t slash = remotePath.rfind('/');
    // The slash stays with the folder, so "/www/a.php" with token "000012ab" and number 7 gives
    // "/www/.htupormiva-000012ab-7"; a path without a slash gives a bare name.
    const std::string folder = slash == std::string::npos ? std::string() : remotePath.substr(0, slash + 1);
    return folder + kPrefix + token + "-" + std::to_string(number);
}

bool isTemporaryName(const std::string& path)
{
    const std::string leaf = leafOf(path);
    const std::string prefix = kPrefix;
    if (leaf.size() <= prefix.size() || leaf.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < leaf.size(); ++i) {
        const char c = leaf[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'))
            return false;
    }
    return true;
}

std::string keptNameFor(const std::string& remotePath, const std::string& token, std::size_t number)
{
    const std::size_t slash = remotePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : remotePath.substr(0, slash + 1);
    return folder + kKeptPrefix + token + "-" + std::to_string(number);
}

bool isKeptName(const std::string& path)
{
    const std::string leaf = leafOf(path);
    const std::string prefix = kKeptPrefix;
    // The prefix, eight hexadecimal digits, "-" and a decimal number.
    if (leaf.size() < prefix.size() + 10 || leaf.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + 8; ++i) {
        const char c = leaf[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    if (leaf[prefix.size() + 8] != '-')
        return false;
    for (std::size_t i = prefix.size() + 9; i < leaf.size(); ++i) {
        if (leaf[i] < '0' || leaf[i] > '9')
            return false;
    }
    return true;
}

std::string journalText(const std::string& remoteBase, const std::vector<std::string>& temporaryNames)
{
    const std::string base = withSlash(remoteBase);
    std::string text = std::string(kJournalHeading) + "\n";
    // A name outside the base is written whole; if it starts with "/", journalNames skips it on
    // reading.
    for (const std::string& name : temporaryNames)
        text += (name.compare(0, base.size(), base) == 0 ? name.substr(base.size()) : name) + "\n";
    return text;
}

std::optional<std::vector<std::string>> journalNames(const std::string& remoteBase, const std::vector<std::string>& lines)
{
    if (lines.empty() || lines.front() != kJournalHeading)
        return std::nullopt;
    std::vector<std::string> names;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // A bad line is skipped alone and the rest of the journal still counts.
        if (line.empty() || line.front() == '/' || line.find('\\') != std::string::npos || !isTemporaryName(line))
            continue;
        bool climbs = false;
        for (std::size_t from = 0; from <= line.size();) {
            const std::size_t slash = std::min(line.find('/', from), line.size());
            const std::string part = line.substr(from, slash - from);
            // The check of the leaf says nothing about the folders before it:
            // "a/../../.htupormiva-000012ab-7" passes that one and is dropped here.
            climbs = climbs || part == ".." || part == "." || part.empty();
            from = slash + 1;
        }
        if (!climbs)
            names.push_back(withSlash(remoteBase) + line);
    }
    return names;
}
