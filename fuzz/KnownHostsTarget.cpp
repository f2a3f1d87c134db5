// The user's OpenSSH known_hosts file: the keys its lines give for a server. The input's first
// line names the server and its port, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "net/KnownHosts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = std::min(text.find('\n'), text.size());
    const std::string_view first = text.substr(0, lineEnd);
    const std::size_t space = std::min(first.find(' '), first.size());
    const std::string host(first.substr(0, space));
    int port = 22;
    if (space < first.size())
        port = std::atoi(std::string(first.substr(space + 1)).c_str());
    const std::string_view file = lineEnd < text.size() ? text.substr(lineEnd + 1) : std::string_view{};
    const auto keys = knownHostKeys(file, host, port);
    for (const KnownHostKey& key : keys) {
        fuzzCheck(key.fingerprint.rfind("SHA256:", 0) == 0, "a key's fingerprint is a SHA-256 one");
        fuzzCheck(judgeHostKey(keys, key.type, key.fingerprint) != KnownHostVerdict::Unknown,
                  "a key the file gives for the server is known to it");
    }
    return 0;
}
