#pragma once

#include <string>
#include <vector>

class CSiteInfo;

// Passwords for headless use. A site whose password neither the site list nor the secret store
// gives (no entry, or no store to reach, as under cron) logs in with the user's netrc file, which
// libcurl reads itself (CSiteInfo::m_netrcFile). This is the one place that decides which sites
// do; a refusal to log in with an empty password comes after it.

struct NetrcFile
{
    std::string path;    // the file to use; empty when there is none to use
    std::string refusal; // a file that is there but not used, and why; empty when none was refused
};

// $NETRC when it is set, else ~/.netrc. A file that other users can read or change, or that
// belongs to another user, is refused, as ftp refuses it. A ~/.netrc that is not there is no
// refusal.
NetrcFile findNetrcFile();

// Whether the text of a netrc file holds a password for that machine and login (for any login
// when login is empty), as libcurl's own reader would find one.
bool netrcHoldsPassword(const std::string& text, const std::string& machine, const std::string& login);

// Gives each site without a password whose machine and login the netrc file holds a password for
// that file as its m_netrcFile. Answers the line to show when a netrc file was refused although a
// site needed it; else empty.
std::string takeMissingPasswordsFromNetrc(const std::vector<CSiteInfo*>& sites);
