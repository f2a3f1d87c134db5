#pragma once

#include <optional>
#include <string>

#include "net/TransferLimits.h"

// What an FTP server's FEAT reply says before any login, asked on a plain connection of its own
// that sends nothing but FEAT and QUIT (no user name, no password). Explicit-if-available asks
// it of a server that answered AUTH with 530 ("Please login with USER and PASS", vsftpd without
// TLS): only a server whose FEAT names no AUTH has no TLS to offer.
//
// true: FEAT names AUTH; false: a FEAT reply that names none; nullopt: no FEAT reply (refused,
// none within the limits' response time, no connection). Waits on the calling thread.
std::optional<bool> featOffersAuth(const std::string& server, int port, const TransferLimits& limits);
