#pragma once

#include "net/FolderEntries.h"

#include <string>

class FtpLink;
class UploadPool;
class UploadReporter;

// The site's journal of the temporary names an upload may leave (upload/ReplacementNames.h), and
// what a killed run left by it.

// Where the journal of the site whose folder is remoteBase lies.
std::string journalPath(const std::string& remoteBase);

// What a killed run left: the temporary names its journal names that are still there (each in a
// real folder under the site's, shown as a regular file by a listing of its folder, never more
// than one run could have made), removed spread over the connections, then the journal. False
// when a Cancel stopped it: the journal stays for the next run. Raises TransferError, naming the
// journal and the server, for a journal or listing past its bounds: the update stops before
// anything is removed or sent. siteListing: a listing of the site's folder, just read, that shows
// names of ours (it named the manifest): whether it names the journal answers whether there is one.
bool removeLeftovers(UploadReporter& reporter, FtpLink& link, UploadPool& pool, const std::string& remoteBase,
                     const std::string& server, const FolderEntries* siteListing = nullptr);
