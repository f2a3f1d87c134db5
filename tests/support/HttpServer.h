#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

// A small HTTP(S) server on 127.0.0.1 serving a fresh temporary folder; see http_server.py for
// the made-up paths it also answers (/__status/404, /__redirect/x, /__stall).
class HttpServer
{
public:
    struct Options
    {
        int chunk = 65536;
        double delaySeconds = 0.0;
        std::string certFile; // with keyFile: serve https
        std::string keyFile;
        // A path ("/ormiva/version.txt"): once it has been served whole, every file comes from
        // nextRoot() instead of root().
        std::string switchAfter;
    };

    HttpServer();
    explicit HttpServer(Options options);

    int port() const { return m_process->port(); }
    const std::filesystem::path& root() const { return m_root; }
    const std::filesystem::path& nextRoot() const { return m_nextRoot; } // see Options::switchAfter
    std::string url(const std::string& path = "") const; // "http://127.0.0.1:<port>" + path
    int requestCount(const std::string& path) const;     // how often path was asked for
    void stop() { m_process->stop(); }

private:
    Options m_options;
    TempDir m_dir;
    std::filesystem::path m_root;
    std::filesystem::path m_nextRoot;
    std::unique_ptr<ServerProcess> m_process;
};
