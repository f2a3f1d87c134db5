#pragma once

#include <curl/curl.h>
#include <string>

#include "net/PeerIdentity.h"

// Pieces of the FTP links' certificate trust (net/FtpTrust.cpp) that the link itself uses.

// Only the one form the site list stores, sha256//BASE64: libcurl would read any other text as
// a key file.
bool isPublicKeyPin(const std::string& text);
// The server's certificate from libcurl's record of the chain (CURLOPT_CERTINFO); its first
// entry is the server's own.
PeerIdentity certificateOf(CURL* easy, const std::string& server);
