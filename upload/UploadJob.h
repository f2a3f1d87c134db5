#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/FolderEntries.h"

// One packed file on its way to a site (see UploadPool).
struct UploadJob
{
    std::string localPath;     // the extracted copy, removed once the file is done with
    std::string nameInCabinet; // as stored, for the operation line
    std::string remotePath;    // absolute: where the site has the file
    std::string sentTo;        // absolute: where it is sent; remotePath, or a temporary name beside it
    std::vector<std::string> folders; // absolute, outermost first: each must exist before it is sent
    bool nameless = false;     // the stored name has no file part: nothing can be sent
    bool binary = true;
    bool isTemplate = false;   // sent only where the site has no entry of that name
    std::size_t fileNumber = 0;
    std::size_t fileCount = 0;
    std::uint64_t bytes = 0;     // the local copy's size
    // What the server may hold once it has the file: the bytes as sent, and for a text file the
    // same text with CR LF line ends, as a server that keeps the line ends of ASCII mode stores it,
    // or without any CR at all, as one that drops every CR of ASCII mode (Pure-FTPd) stores it.
    std::uint64_t sentBytes = 0;
    std::uint64_t crlfBytes = 0;
    std::uint64_t noCrBytes = 0;
    std::string sha256; // of the local copy, lower-case hex: what the site's manifest records
    // What the size check's listing gave for the file under its temporary name, which a rename
    // keeps: the manifest's size and time. Unknown when the check asked for a size alone.
    RemoteEntry held;
    // The size the size check found the server to hold under the temporary name, from a listing of
    // either kind or a size query; and its listing's entry of the target, the old file the
    // renames keep aside (size -1 where it named none). The map of the kept release records them.
    std::int64_t heldSize = -1;
    RemoteEntry target;
};

// The sizes of a local file as an upload sends it: sentBytes and crlfBytes of job, from its local
// copy and mode (text goes out with CR LF turned into LF), and the hash of its bytes. False when
// it cannot be read.
bool measureUpload(UploadJob& job);

// The hashes, in lower-case hex, of the forms the server may hold of the job's local copy once
// sent (see sentBytes): the bytes themselves for a binary file; for a text the text as sent,
// with CR LF line ends, and without any CR. algorithm: "SHA-256", "SHA-1" or "MD5", as
// FtpLink::hashAlgorithm names it. Empty when the copy cannot be read or the algorithm is unknown.
std::vector<std::string> hashesAsHeld(const UploadJob& job, const std::string& algorithm);
