#pragma once

#include <optional>
#include <string>

class FtpLink;

// The small text files a site holds (version.txt, custom.css), read and written over its link.
// Both raise TransferError; every remote file is closed on the way out.

// The first line of a remote version file as ReadLine gives it (untrimmed, cut after 4096
// bytes; see release/VersionFile.h); nullopt when the file holds no byte at all.
std::optional<std::string> readFirstLine(FtpLink& link, const std::string& name);
// Writes the whole file and waits for the server's verdict on it.
void writeRemoteFile(FtpLink& link, const std::string& name, const std::string& bytes);
