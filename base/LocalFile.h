#pragma once

#include <string>

#include "base/UniqueFd.h"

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
