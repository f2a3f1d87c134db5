/*
 * Builds the addresses libcurl is given from what the user typed: a server's root from scheme,
 * name, port and user, and the escaped form of a remote path. serverRootUrl() lets libcurl's URL
 * parser judge each part and turns a refusal into a TransferError that shows the name with its
 * control bytes made visible. escapedPath() relies on pathLevels() to split a path, so that the
 * slashes between folders stay separators.
 */
#include "net/ServerUrl.h"

#include <algorithm>
#include <cstdint>
#include <curl/curl.h>
#include <memory>

#include "base/Translation.h"
#include "net/CurlHandles.h"
#include "net/TransferError.h"

namespace {

std::string upper(std::string text)
{
    for (char& c : text)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

// A name that holds a control byte, or nothing a host name could be made of.
bool unusableName(const std::string& server)
{
    bool printable = false;
    for (const char c : server) {
        // Bytes are compared unsigned, so those of a UTF-8 name (0x80 and up) do not count as
        // control bytes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return true;
        if (byte != ' ')
            printable = true;
    }
    return !printable;
}

// The name as the log may show it: each control byte as \xHH.
std::string shown(const std::string& server)
{
    constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (const char c : server) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            text += "\\x";
            text += hex[byte >> 4];
            text += hex[byte & 0x0f];
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

std::string serverRootUrl(const std::string& scheme, const std::string& server, int port, int standardPort,
                          const std::string& user)
{
    const CurlUrl url = makeCurlUrl();
    // Only the low 16 bits count: 65557 becomes 21, and 65536 becomes 0, which selects
    // standardPort.
    const auto port16 = static_cast<std::uint16_t>(port);
    const std::string portText = std::to_string(port16 != 0 ? port16 : standardPort);
    std::string host = server;
    // A colon marks an IPv6 address: "::1" becomes "[::1]", while "[::1]" stays as it is.
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    const std::string refused =
        filled(translated("net", "Invalid %1 server name: %2"), {upper(scheme == "ftps" ? "ftp" : scheme), shown(server)});
    if (unusableName(server))
        throw TransferError(CURLE_URL_MALFORMAT, refused);
    // The user is percent-encoded, so an "@" or "/" in it cannot end that part of the address
    // early.
    if (curl_url_set(url.get(), CURLUPART_SCHEME, scheme.c_str(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK
        || (!user.empty() && curl_url_set(url.get(), CURLUPART_USER, user.c_str(), CURLU_URLENCODE) != CURLUE_OK))
        throw TransferError(CURLE_URL_MALFORMAT, refused);
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        throw TransferError(CURLE_URL_MALFORMAT, refused);
    // libcurl allocated the text: it is copied first, then given back with curl_free().
    std::string result = text;
    curl_free(text);
    return result;
}

std::vector<std::string> pathLevels(const std::string& absolutePath)
{
    std::vector<std::string> levels;
    // The bound includes size() so that a trailing slash yields a last empty level: for "/a/" the
    // second round starts at 3, the size, and adds "". "/" gives one empty level, an empty path
    // none.
    for (std::size_t from = 1; from <= absolutePath.size();) {
        const std::size_t slash = std::min(absolutePath.find('/', from), absolutePath.size());
        levels.push_back(absolutePath.substr(from, slash - from));
        from = slash + 1;
    }
    return levels;
}

std::string escapedPath(const std::string& absolutePath)
{
    std::string url;
    for (const std::string& level : pathLevels(absolutePath)) {
        // Escaping a whole path would turn its slashes into %2F, so it goes level by level: "/a
        // b//c" becomes "a%20b//c".
        char* escaped = curl_easy_escape(nullptr, level.c_str(), static_cast<int>(level.size()));
        if (escaped == nullptr)
            throw TransferError(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        url += escaped;
        url += "/";
        curl_free(escaped);
    }
    if (!url.empty())
        url.pop_back(); // the separator after the last level
    return url;
}
