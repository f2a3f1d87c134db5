#pragma once

#include <string>

// Deletes a local file if it is there; a missing file, or one that cannot go, is not an error
// for callers that only clean up after themselves.
void removeLocalFile(const std::string& path);
