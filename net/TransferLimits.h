#pragma once

#include <cstddef>
#include <string>

// Time limits and TLS trust of a session's transfers (see TransferSession), copied into each of
// its channels. A dead or stalling peer ends a call within these limits; a long but moving
// transfer is never cut off. Tests pass shorter ones, so a stalling server is seen in seconds.
struct TransferLimits
{
    long connectSeconds = 30;      // TCP (and TLS) connection set-up
    long responseSeconds = 60;     // an FTP server's answer to one command
    long lowSpeedBytes = 1024;     // a transfer slower than this many bytes a second ...
    long lowSpeedSeconds = 30;     // ... for this long is abandoned
    // A folder's listing, or a read of one of the site's small files (version.txt, the journal,
    // the manifest), ends within this long in all, however the server feeds it.
    long siteFileSeconds = 60;
    long pageSeconds = 10;                        // a look at a web page, in all (net/PageFetch.h)
    std::size_t pageBytes = 1024 * 1024;          // ... and what is read of its body at most
    std::string testCaFile;        // tests only: a CA bundle that replaces the system's store
};
