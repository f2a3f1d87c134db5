#pragma once

#include <map>
#include <string>

#include "tests/support/GcabCabinet.h"

// The release the update tests publish, and what a site holds once it is installed.
using Files = std::map<std::string, std::string>;

constexpr const char* kLatest = "2.1.57";
constexpr const char* kCustomCss = "/* Insert your custom styles here */\n";

// The release package: nested folders before their parents, every kind of file the rules tell
// apart, and enough incompressible image data to pass the 50000-byte floor.
GcabCabinet releasePackage();
// Whether the upload sends the file as text.
bool isAscii(const std::string& path);
// The SHA-256 of bytes in lower-case hex, as a site's manifest records it.
std::string sha256Hex(const std::string& bytes);
// What a site holds after a full update from package, given what it held before; its manifest
// as the hashes and paths it must name.
Files expectedSite(const GcabCabinet& package, Files before);
// Checks the site's manifest against the one expected, and takes both out of the trees.
void expectManifest(Files& actual, Files& expected);
// The same files; text files compared without their CRs, since servers store their own line ends.
void expectSameTree(Files actual, Files expected);
