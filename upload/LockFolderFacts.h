#pragma once

#include <cstdint>
#include <optional>
#include <string>

class FtpLink;

// What a server says of a site's lock (upload/SiteLock.h) and of files of ours beside it, asked
// over a free link. Each raises nothing: what the server does not tell is said so.

enum class EntryKind {
    Folder,    // a real folder, not a link to one
    Absent,    // nothing of that name
    NotFolder, // a link, a file or anything else
    Untold,    // there may be something: the server does not tell what
};

// The kind of the entry name in folder (absolute, with its "/"): from the folder's listing, and
// where a listing hides it (FTP servers that hide dot files) from entering it, as the server
// then names the folder it is in (a link's target has a name of its own). The current folder
// is as before.
EntryKind kindOfEntry(FtpLink& link, const std::string& folder, const std::string& name);

// A small file's whole text (a few KB at most); nullopt when it cannot be opened or read.
std::optional<std::string> readLockFile(FtpLink& link, const std::string& path);

// The time the server gives a file or folder, in seconds since 1970; -1 when it gives none.
std::int64_t serverFileTime(FtpLink& link, const std::string& path);

// The server's clock now, in seconds since 1970: the time it gives a small file of ours written
// in folder just then (".htupormiva-clock-TOKEN", removed at once); -1 when it gives none or the
// file cannot be written.
std::int64_t serverClock(FtpLink& link, const std::string& folder, const std::string& token);
