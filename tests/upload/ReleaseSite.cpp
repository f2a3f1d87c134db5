/*
 * Builds a sample release, works out what a site should hold after an update, and compares that
 * with what it does hold. expectedSite lays the package over the files from before and adds a
 * manifest reduced to hashes and paths. expectSameTree first has expectManifest check the
 * manifests and take them out of both trees, then compares names and finally contents, ignoring
 * carriage returns in the files isAscii picks.
 */
#include "tests/upload/ReleaseSite.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include <openssl/evp.h>

#include "tests/support/TestBytes.h"
#include "tests/upload/SiteTree.h"
#include "upload/SiteManifest.h"

// Several names exercise the rules in expectedSite: lang/de/version.txt is left out like the top
// one, Version.txt is kept because that comparison is case-sensitive, and T_Showimg.PHP still
// counts as a template.
GcabCabinet releasePackage()
{
    GcabCabinet p;
    p.add("gallery/thumbs/img001.jpg", randomBytes(26000, 1));
    p.add("index.php", "<?php\ninclude 'gallery/view.php';\n?>\n");
    p.add("gallery/view.php", "<?php\n// viewer\necho 'x';\n");
    p.add("js/album.js", "function album() {\n  return 1;\n}\n");
    p.add("css/album.css", "body {\n  margin: 0;\n}\n");
    p.add(".htaccess", "Options -Indexes\nDirectoryIndex index.php\n");
    p.add("admin/.htpasswd", "admin:$apr1$abc$def\n");
    p.add("gallery/photo.png", randomBytes(26000, 2));
    p.add("docs/readme.txt", "Read me\r\nwith CR LF kept\r\n");
    p.add("version.txt", "9.9.9\n");
    p.add("lang/de/version.txt", "9.9.9\n");
    p.add("Version.txt", "uploaded like any other file\n");
    p.add("t_index.php", "<?php // release template\n");
    p.add("T_Showimg.PHP", "<?php // release viewer template\n");
    return p;
}

bool isAscii(const std::string& path)
{
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* end : {".php", ".js", ".css", ".htaccess", ".htpasswd"})
        if (lower.size() >= std::strlen(end) && lower.compare(lower.size() - std::strlen(end), std::string::npos, end) == 0)
            return true;
    return false;
}

namespace {

std::string leafOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isTemplate(const std::string& path)
{
    std::string lower = leafOf(path);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "t_index.php" || lower == "t_showimg.php";
}

// What the tree comparison checks of a manifest: each file's hash and path, one a line.
std::string hashesAndPaths(const Manifest& manifest)
{
    std::string text;
    for (const auto& [path, entry] : manifest)
        text += entry.sha256 + " " + path + "\n";
    return text;
}

} // namespace

std::string sha256Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xa3 gives index 10, then 3, so "a3".
        hex += "0123456789abcdef"[digest[i] >> 4];
        hex += "0123456789abcdef"[digest[i] & 0x0f];
    }
    return hex;
}

Files expectedSite(const GcabCabinet& package, Files before)
{
    Files site = std::move(before);
    for (const auto& [path, data] : package.files()) {
        if (leafOf(path) == "version.txt")
            continue;
        const std::string lower = [&] { std::string l = leafOf(path); std::transform(l.begin(), l.end(), l.begin(), ::tolower); return l; }();
        // A template is only installed where the site has no file at that exact path; an existing
        // one keeps its bytes from before.
        if ((lower == "t_index.php" || lower == "t_showimg.php") && site.count(path))
            continue;
        site[path] = data;
    }
    if (!site.count("custom.css"))
        site["custom.css"] = kCustomCss;
    site["version.txt"] = kLatest;
    // The manifest names every file of the release but the templates, with the package's bytes.
    Manifest manifest;
    for (const auto& [path, data] : package.files()) {
        // Version files stay out too, in whatever folder they are.
        if (leafOf(path) != "version.txt" && !isTemplate(path))
            manifest[path].sha256 = sha256Hex(data);
    }
    site[kManifestName] = hashesAndPaths(manifest);
    return site;
}

// Takes both trees by reference because it erases their manifests, which would differ byte for
// byte: the expected one holds no sizes or times.
void expectManifest(Files& actual, Files& expected)
{
    const auto manifestText = actual.find(kManifestName);
    const auto wanted = expected.find(kManifestName);
    ASSERT_NE(wanted, expected.end()) << "no manifest expected";
    ASSERT_NE(manifestText, actual.end()) << "the site has no manifest";
    // Sizes and times are the server's: each size, where the server gave one, is the file's.
    const std::optional<Manifest> manifest = parseManifest(manifestText->second);
    ASSERT_TRUE(manifest.has_value()) << manifestText->second;
    EXPECT_EQ(hashesAndPaths(*manifest), wanted->second);
    for (const auto& [path, entry] : *manifest) {
        if (entry.size >= 0 && actual.count(path)) {
            // The check for a negative size must precede this cast, which would turn -1 into a
            // huge number.
            EXPECT_EQ(static_cast<std::size_t>(entry.size), actual.at(path).size()) << path;
        }
    }
    actual.erase(manifestText);
    expected.erase(wanted);
}

void expectSameTree(Files actual, Files expected)
{
    expectManifest(actual, expected);
    std::vector<std::string> actualNames, expectedNames;
    for (const auto& [name, data] : actual)
        actualNames.push_back(name);
    for (const auto& [name, data] : expected)
        expectedNames.push_back(name);
    // Stops here on a difference, since the at() calls below rely on both trees having the same
    // names.
    ASSERT_EQ(actualNames, expectedNames);
    for (const auto& [name, data] : expected) {
        // docs/readme.txt is not in this group, so its CR LF pairs must arrive unchanged.
        if (isAscii(name))
            EXPECT_EQ(withoutCarriageReturns(actual.at(name)), withoutCarriageReturns(data)) << name;
        else
            EXPECT_EQ(actual.at(name), data) << name;
    }
}

