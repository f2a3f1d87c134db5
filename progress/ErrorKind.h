#pragma once

#include <exception>
#include <string>

// What kind of failure an error line reports, for scripts (status --json's error_kind): taken
// from the failure's type and code where it is typed, else from what the run was doing (see
// ErrorKindScope).
enum class ErrorKind {
    Other,
    Login,   // the server refused the user or password, or no password was there
    Connect, // nothing took the connection, no such host, the connection broke or timed out
    Tls,     // the certificate or host key is not trusted, or encryption failed
    Path,    // the site's folder or a file in it is not there or not allowed
    Locked,  // another run holds the site's lock
    Release, // the release source gave no latest release
    Package, // the release's package could not be fetched or read
};

ErrorKind errorKindOf(const std::exception* failure);

// The word of error_kind: a script reads it, so it is never translated.
std::string errorKindName(ErrorKind kind);
