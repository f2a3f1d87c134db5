/*
 * Starts php_server.py over the caller's folder through ServerProcess and builds addresses from
 * the port it reports; the folder is neither created nor removed here.
 */
#include "tests/support/PhpServer.h"

#include <unistd.h>

PhpServer::PhpServer(const std::filesystem::path& root)
    : m_process(std::make_unique<ServerProcess>(
          std::vector<std::string>{"/usr/bin/python3", testSupportDir() + "/php_server.py", "--root", root.string()}))
{
}

std::string PhpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

bool PhpServer::available()
{
    return access("/usr/bin/php", X_OK) == 0;
}
