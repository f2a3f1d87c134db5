#pragma once

#include <string>
#include <vector>

// The address of a server's root, "scheme://host:port/", from a server name as the user typed
// it (an IPv6 address gets its brackets). The port is a 16-bit number; 0 stands for
// standardPort. user, when given, is named in the address ("scheme://user@host:port/"). Raises
// TransferError when the name cannot be a host.
std::string serverRootUrl(const std::string& scheme, const std::string& server, int port, int standardPort,
                          const std::string& user = {});

// An absolute remote path for a URL: each folder level escaped on its own, joined by "/",
// without the leading "/".
std::string escapedPath(const std::string& absolutePath);

// The folder levels of an absolute path, in order, empty ones included: "/a//b/" gives
// "a", "", "b", "".
std::vector<std::string> pathLevels(const std::string& absolutePath);
