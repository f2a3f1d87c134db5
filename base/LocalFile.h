#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/UniqueFd.h"

// The system calls on local files that the rooms above base/ need, so that a port to another
// system is this room's work.

// Deletes a local file if it is there; a missing file, or one that cannot go, is not an error
// for callers that only clean up after themselves.
void removeLocalFile(const std::string& path);

// Creates a new file for writing that no one else can read (0600). Creation is exclusive and
// never goes through a symbolic link, so a name that someone planted fails instead of leading
// the bytes elsewhere. Invalid on failure, with errno saying why.
UniqueFd createPrivateFile(const std::string& path);

// Removes a folder of this user together with the files and links in it, never following a
// link. A folder that is a link, belongs to someone else or holds a folder of its own is left
// as it is (only its files go). True once the folder is gone.
bool removeOwnFolderOfFiles(const std::string& path);

// The whole file into bytes: 0, or the errno of the step that failed; EFBIG for a file of more
// than most bytes, of which no more than most + 1 are read.
int readLocalFile(const std::string& path, std::string& bytes, std::size_t most = SIZE_MAX);

// What a file is and holds, read through one descriptor, so that its kind, mode and bytes all
// belong to the same file.
struct LocalFileContents
{
    enum class Kind { Unreadable, Folder, Special, Regular, TooLarge };
    Kind kind = Kind::Unreadable; // Unreadable also for a missing file or a failed read
    bool othersMayRead = false;   // its group or everyone may read it
    std::string bytes;            // Regular only
    std::uint64_t size = 0;       // Regular and TooLarge: how many bytes it holds
};
// A regular file of more than most bytes is TooLarge, its bytes not kept: no more than most + 1
// of them are ever read.
LocalFileContents readLocalFileAndMode(const std::string& path, std::size_t most = SIZE_MAX);
// Writes every byte, going on after an interrupted call: 0, or the errno of the failed write.
int writeAll(const UniqueFd& file, std::string_view bytes);
// Makes the missing folders of folder private to the user (0700); existing folders are left as
// they are. 0 or the errno of the failed step.
int makePrivateFolders(const std::string& folder);
// The user's home folder: HOME, else the user database's; empty when neither names one.
std::string userHomeFolder();
