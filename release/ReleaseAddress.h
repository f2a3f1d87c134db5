#pragma once

#include <string>

// The release folder address in force: UPORMIVA_RELEASE_URL when set and not empty, otherwise
// the address the program was built with. Read once by the program's start and passed on.
std::string releaseAddressFromEnvironment();
// "https://host/ormiva" -> "host/ormiva"
std::string withoutScheme(const std::string& url);
