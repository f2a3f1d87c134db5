#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CSiteInfo;

// The servers of FileZilla's Site Manager (sitemanager.xml), as sites: each <Server> of
// <Servers>, in folders nested to any depth, with its name, host, port, protocol and encryption,
// user, remote folder and passive mode, and its password where FileZilla keeps it readable
// (base64). What cannot become a site (another protocol, no host) is passed over with a line
// saying why, and so is a password FileZilla keeps under its master password.
struct FileZillaSites
{
    std::vector<std::unique_ptr<CSiteInfo>> sites; // in file order
    std::vector<std::string> notes;                // one line for each entry or password passed over
    std::string error;                             // not empty: the file is not a Site Manager file
};

FileZillaSites readFileZillaSites(std::string_view xml);

// FileZilla's form of a remote folder ("1 0 3 www 5 album": the server type, the length of a
// prefix, then each part with its length before it) as a path ("/www/album"); empty for a text
// not of that form.
std::string fileZillaRemoteDir(std::string_view encoded);
