#pragma once

#include <exception>
#include <functional>
#include <string>

class CSiteInfo;

// The line that follows an error line where its cause is known, saying what to do next; empty
// where there is nothing better to say than the error line itself.

// How the program that runs names the command that trusts a site's server, for a site whose
// certificate or host key changed (the command line and the windows each build their own).
using TrustCommand = std::function<std::string(const CSiteInfo& site)>;

// A failure at a site's login or on the way to it: a wrong password, a refused port, an unknown
// host, and (with trustCommand) a server the site does not trust. trustAsked: the user was asked
// already whether to trust a new server (the window), so only a changed one gets the command.
std::string connectHint(const std::exception& failure, const CSiteInfo& site, const TrustCommand& trustCommand,
                        bool trustAsked = false);
// The site's version.txt could not be opened: the folder holds none.
std::string missingVersionHint(const std::exception& failure);
// The site's folder could not be entered.
std::string refusedFolderHint();
// An upload that failed before any file was put in place.
std::string untouchedSiteHint();
// A site without the password the secret store could not give, and no netrc entry for it (or a
// netrc file that was not used, CSiteInfo::m_netrcRefusal). A login refused with a netrc file's
// password names that file.
std::string missingPasswordHint(const CSiteInfo& site);

// name quoted for a POSIX shell: 'Album' and 'Bob'\''s album'.
std::string shellQuoted(const std::string& name);
// "PROGRAM --sites LIST trust 'NAME'", ready to paste into a shell; the list's path is quoted
// only where it needs to be.
std::string trustCommandLine(const std::string& program, const std::string& listPath, const std::string& name);
