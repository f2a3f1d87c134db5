/*
 * Picks the release address, the environment before the built-in one, and cuts the scheme off an
 * address.
 */
#include "release/ReleaseAddress.h"

#include "BuildConfig.h"

#include <cstdlib>

std::string releaseAddressFromEnvironment()
{
    const char* value = std::getenv("UPORMIVA_RELEASE_URL");
    return value && *value ? std::string(value) : std::string(UPORMIVA_BUILD_RELEASE_URL);
}

std::string withoutScheme(const std::string& url)
{
    const auto at = url.find("://");
    // Without "://" the address comes back unchanged.
    return at == std::string::npos ? url : url.substr(at + 3);
}
