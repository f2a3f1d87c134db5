#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// A regular file of a folder as the server's listing gives it.
struct RemoteEntry
{
    std::int64_t size = -1; // -1: not given
    std::string time;       // the modification time as the server words it; empty: not given
};

// The regular files of one folder by name; folders, links and other entries are left out.
using FolderEntries = std::map<std::string, RemoteEntry>;

// An FTP machine listing (MLSD: "type=file;size=1234;modify=20261222090000; name"): each file's
// size and modify facts.
FolderEntries machineListingEntries(const std::string& listing);
// A long listing ("-rw-r--r-- 1 user group 1234 Dec 22 09:00 name", as FTP's LIST and SFTP's
// directory reads word it): each file's size, and its time as the three fields before its name.
FolderEntries longListingEntries(const std::string& listing);

// libcurl's write callback for a listing into the std::string at text. One folder of a package
// is listed: a bound (16 MB) keeps a server from filling memory, and a longer listing fails.
std::size_t appendListing(char* data, std::size_t size, std::size_t count, void* text);
