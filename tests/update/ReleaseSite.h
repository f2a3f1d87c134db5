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
// What a site holds after a full update from package, given what it held before.
Files expectedSite(const GcabCabinet& package, Files before);
// The same files; text files compared without their CRs, since servers store their own line ends.
void expectSameTree(const Files& actual, const Files& expected);
