#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ServerProcess.h"

// PHP's built-in web server on 127.0.0.1 serving a folder as it is (php_server.py), so that an
// album uploaded to an FTP server's folder is served for real; errors are shown in the page.
class PhpServer
{
public:
    explicit PhpServer(const std::filesystem::path& root);

    int port() const { return m_process->port(); }
    std::string url(const std::string& path = "/") const; // "http://127.0.0.1:<port>" + path
    void stop() { m_process->stop(); }

    // Whether php is there to run; tests without it are skipped, or fail under CI.
    static bool available();

private:
    std::unique_ptr<ServerProcess> m_process;
};
