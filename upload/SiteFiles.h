#pragma once

#include <optional>
#include <string>

class FtpLink;

// The small text files a site holds (version.txt, custom.css, the manifest), read and written over
// its link. Each raises TransferError; every remote file is closed on the way out.

// The first line of a remote version file as ReadLine gives it (untrimmed, cut after 4096
// bytes; see release/VersionFile.h); nullopt when the file holds no byte at all.
std::optional<std::string> readFirstLine(FtpLink& link, const std::string& name);
// Writes the whole file and waits for the server's verdict on it.
void writeRemoteFile(FtpLink& link, const std::string& name, const std::string& bytes);
// Writes the file as every file of an update arrives: whole under ownName, a temporary name of
// the upload's own (update/ReplacementNames.h), then renamed over name. Where the server will not
// rename over an existing file, the old one is deleted just before the new one takes its name;
// should that rename fail even so, the file is written in place, since name is free by then.
// ownName empty: written in place. A failure raises with the server's words, ownName removed.
// keptName, when given: the old file goes there first (upload/ReleaseKeeping.h), so nothing has
// to be renamed over it; where there is none nothing is kept. mode, when given: the permission
// bits the file gets under ownName (a host's umask may have narrowed them), where the server
// changes them.
void replaceRemoteFile(FtpLink& link, const std::string& name, const std::string& bytes, const std::string& ownName,
                       const std::string& keptName = {}, int mode = 0);
