/*
 * Runs a Python script as the HTTP(S) peer of a test: the constructor turns the options into
 * command-line arguments and starts the script in a child process. Addresses are then built from
 * the port which that process reported. requestCount() asks the running script itself through
 * libcurl, so it can answer only until stop().
 */
#include "tests/support/HttpServer.h"

#include <curl/curl.h>
#include <stdexcept>

HttpServer::HttpServer()
    : HttpServer(Options{})
{
}

HttpServer::HttpServer(Options options)
    : m_options(std::move(options))
    , m_root(m_dir.path() / "www")
    , m_nextRoot(m_dir.path() / "next")
{
    // Both folders are there before the script starts, and a test can write into either at once,
    // even when no switch is set.
    std::filesystem::create_directories(m_root);
    std::filesystem::create_directories(m_nextRoot);
    std::vector<std::string> argv{"/usr/bin/python3", testSupportDir() + "/http_server.py",
                                  "--root", m_root.string(), "--chunk", std::to_string(m_options.chunk),
                                  "--delay", std::to_string(m_options.delaySeconds)};
    if (!m_options.certFile.empty()) {
        argv.insert(argv.end(), {"--cert", m_options.certFile, "--key", m_options.keyFile});
    }
    if (!m_options.switchAfter.empty())
        argv.insert(argv.end(), {"--switch-after", m_options.switchAfter, "--next-root", m_nextRoot.string()});
    m_process = std::make_unique<ServerProcess>(argv);
}

std::string HttpServer::url(const std::string& path) const
{
    const char* scheme = m_options.certFile.empty() ? "http" : "https";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port()) + path;
}

namespace {
// libcurl may call this several times for one answer, hence the append. Returning less than size *
// count would end the transfer with an error.
size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}
} // namespace

int HttpServer::requestCount(const std::string& path) const
{
    // Asked over plain http on loopback only; an https server is asked without verification,
    // since the answer is the test's own bookkeeping.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::string body;
    // For "/version.txt" the address ends in "/__count/version.txt".
    const std::string address = url("/__count" + path);
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 0L);
    if (curl_easy_perform(curl.get()) != CURLE_OK)
        throw std::runtime_error("cannot ask the test HTTP server for its counts");
    return std::stoi(body);
}
