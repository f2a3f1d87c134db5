#pragma once

#include <string>

#include "update/UpdateRun.h"

class CSiteArray;

// The documents of --json: an array with one object per site and the same keys in every object,
// never a password. Texts are read as UTF-8.

// list: name, server, port (a number), passive (true or false), user, path, protocol ("ftp" or
// "sftp"), encryption (as the list's Encryption key; null for SFTP), index (the site's number in
// the list, from 1, as #N names it).
std::string siteListJson(const CSiteArray& sites);

// status: name, installed (null when it was not read), latest (null when unknown), state (as in
// the status lines), error (the error line that says why the site failed or was not checked, or
// null), error_kind (what kind of failure that line reports: login, connect, tls, path, locked,
// release, package or other; null with no error), index (as for list; null for a site that
// sites does not hold).
std::string statusJson(const RunResult& check, const CSiteArray& sites);
