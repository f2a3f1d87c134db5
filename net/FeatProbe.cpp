#include "net/FeatProbe.h"

#include <cctype>
#include <chrono>
#include <poll.h>
#include <string>

#include "base/AsciiCase.h"
#include "net/CurlHandles.h"
#include "net/ServerUrl.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMostReplyBytes = 64 * 1024; // a FEAT reply is a few lines

// The next whole reply's code and lines from pending and the socket; 0 when none came in time,
// the connection ended or the reply grew past its bound.
int readReply(CURL* e, curl_socket_t socket, std::string& pending, std::string& lines, Clock::time_point deadline)
{
    lines.clear();
    int code = 0; // of a reply whose first line has come
    for (;;) {
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            lines += line + "\n";
            const bool numbered = line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0]))
                && std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
            if (!numbered)
                continue;
            const int lineCode = std::stoi(line.substr(0, 3));
            if (code == 0)
                code = lineCode;
            if (lineCode == code && line[3] == ' ')
                return code;
        }
        if (pending.size() + lines.size() > kMostReplyBytes)
            return 0;
        char buffer[4096];
        std::size_t n = 0;
        const CURLcode received = curl_easy_recv(e, buffer, sizeof buffer, &n);
        if (received == CURLE_OK && n > 0) {
            pending.append(buffer, n);
            continue;
        }
        if (received != CURLE_AGAIN)
            return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return 0;
        pollfd readable{socket, POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left));
    }
}

bool sendAll(CURL* e, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        std::size_t n = 0;
        const CURLcode sent = curl_easy_send(e, bytes.data() + written, bytes.size() - written, &n);
        if (sent != CURLE_OK && sent != CURLE_AGAIN)
            return false;
        written += n;
    }
    return true;
}

bool namesAuth(const std::string& lines)
{
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        std::string line = lines.substr(start, end - start);
        start = end == std::string::npos ? lines.size() : end + 1;
        const std::size_t word = line.find_first_not_of(' ');
        if (word != 0 && word != std::string::npos && asciiLower(line.substr(word, 4)) == "auth")
            return true;
    }
    return false;
}

} // namespace

std::optional<bool> featOffersAuth(const std::string& server, int port, const TransferLimits& limits)
{
    // libcurl makes the TCP connection alone (an http address that is only connected) and hands
    // it over: no request of its own goes out, and no proxy stands between.
    CurlEasy easy = makeCurlEasy();
    CURL* e = easy.get();
    const std::string url = serverRootUrl("http", server, port, 21);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    if (curl_easy_perform(e) != CURLE_OK)
        return std::nullopt;
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(e, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
        return std::nullopt;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limits.responseSeconds);
    std::string pending;
    std::string lines;
    if (readReply(e, socket, pending, lines, deadline) != 220 || !sendAll(e, "FEAT\r\n"))
        return std::nullopt;
    const int code = readReply(e, socket, pending, lines, deadline);
    std::optional<bool> offers;
    if (code == 211)
        offers = namesAuth(lines);
    sendAll(e, "QUIT\r\n");
    return offers;
}
