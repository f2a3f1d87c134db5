#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <curl/curl.h>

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

// A modification time in seconds since 1970 (UTC) as an MLSD modify fact: "YYYYMMDDHHMMSS".
std::string machineTime(std::int64_t secondsSinceEpoch);
// Whether a time is one to the second: an MLSD modify fact with its seconds ("20261226060912",
// a fraction allowed). A long listing's "Dec 26 06:09" is not: a change within that minute, or
// within the day of an older file, would not show.
bool isExactTime(const std::string& time);
// The seconds since 1970 of an exact time; -1 for one that is not.
std::int64_t secondsOf(const std::string& time);

// The names of a listing's entries that are folders and not links to one, from either form of
// listing: an MLSD "type=dir" whose UNIX.mode (where given with the file type) is not a link's,
// or a long listing's "d" line. "." and ".." are left out. A link to a folder never counts.
std::set<std::string> realFoldersIn(const std::string& listing);

// The names of every entry of a listing, files, folders and links alike, from either form: an
// MLSD line's name, a long listing line's name (a link's without its " -> target"). Lines of
// neither form ("total 12") name nothing.
std::set<std::string> entryNamesIn(const std::string& listing);
// Whether a listing of a folder would have named an entry called name had there been one: an
// MLSD listing, or a long listing that shows the dot names "." and ".." (LIST -a as vsftpd,
// ProFTPD and Pure-FTPd answer it), for a name that does not start with a dot. Servers leave
// dot names out of listings (vsftpd's hide_file, a plain LIST), so no listing tells that one
// is not there.
bool listingProvesAbsence(const std::set<std::string>& names, bool machineListing, const std::string& name);

// The most bytes one folder's listing may have: one folder of a package is listed, and each of
// several connections may hold one at a time.
constexpr std::size_t kListingBytes = 4u * 1024 * 1024;

// libcurl's write callback for a listing into the std::string at text. A listing longer than
// kListingBytes fails (CURLE_WRITE_ERROR), so what a server sends never fills memory.
std::size_t appendListing(char* data, std::size_t size, std::size_t count, void* text);

struct TransferLimits;

// Sets the total time bound of a listing or of a read of a small site file (limits, the
// channel's).
void boundSiteRead(CURL* easy, const TransferLimits& limits);

// The words of a read of a small site file at path that went past its time bound or its pace
// (CURLE_OPERATION_TIMEDOUT), naming the file and the server; empty for any other failure.
std::string readBeyondBounds(CURLcode result, const char* curlText, const std::string& path, const std::string& server,
                             const TransferLimits& limits);

// The error line of a listing that went past one of its bounds: too long (code
// CURLE_FILESIZE_EXCEEDED) or too slow (CURLE_OPERATION_TIMEDOUT), naming the folder and the
// server; empty (and code untouched) for any other failure.
std::string listingBeyondBounds(CURLcode result, const char* curlText, const std::string& folder,
                                const std::string& server, long& code, const TransferLimits& limits);
