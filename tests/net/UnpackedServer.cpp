/*
 * Locates a server program by joining its relative path to the unpacked root, and checks that it
 * may be executed before a test relies on it.
 */
#include "tests/net/UnpackedServer.h"

#include <unistd.h>

#include "tests/net/ThrowAwayUser.h"

UnpackedServer::UnpackedServer(const std::string& relative)
    : m_relative(relative)
{
}

std::filesystem::path UnpackedServer::root()
{
    return UPORMIVA_UNPACKED_SERVERS;
}

bool UnpackedServer::available(std::string& skipReason) const
{
    if (::access(program().c_str(), X_OK) == 0)
        return true;
    // Returns false or, under CI=true, throws.
    return unavailable(skipReason, program().string() + " is not unpacked: run scripts/setup");
}
