#pragma once

#include <cstddef>
#include <optional>
#include <string>

class RemoteFile;

// Reading a version.txt, the release's or a site's: only its first line counts, and no server
// decides how much is read.
struct VersionLine
{
    std::string text; // as ReadLine gives it: every CR dropped, not trimmed, at most 4096 bytes
    bool cut = false; // the line was longer and has been cut
};

// The bytes of a version file that are ever read.
constexpr std::size_t kVersionFileLimit = 64 * 1024;

// The first line of file; nullopt when it holds no byte. Nothing after the first 64 KiB of the
// file is read. Closes the file; raises TransferError.
std::optional<VersionLine> readVersionLine(RemoteFile& file);
