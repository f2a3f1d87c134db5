// What an FTP server answers, as libcurl hands it over line by line: the replies' assembly
// (multi-line replies, replies nobody asked for) and what is read out of them: the folder of a
// PWD, the features of a FEAT, the digest of a HASH, a refusal as one connection too many. A line that begins with ">"
// stands for a command sent, every other line for one received.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "net/FtpReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    FtpReplies replies;
    for (std::size_t from = 0; from < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\n', from), bytes.size());
        std::string line(bytes.substr(from, end - from + (end < bytes.size() ? 1 : 0)));
        from = end + 1;
        const bool sent = !line.empty() && line.front() == '>';
        if (sent)
            line.erase(0, 1);
        FtpReplies::onTrace(nullptr, sent ? CURLINFO_HEADER_OUT : CURLINFO_HEADER_IN, line.data(), line.size(), &replies);
    }
    for (const FtpReplies::Exchange& exchange : replies.exchanges()) {
        fuzzCheck(exchange.lines.size() <= 256, "a reply keeps a bounded number of continuation lines");
        std::string folder;
        if (FtpReplies::parsePwd(exchange.text, folder))
            fuzzCheck(!folder.empty(), "a folder read from PWD is never empty");
        (void)FtpReplies::offersMachineListing(exchange.lines);
        (void)FtpReplies::offersMlst(exchange.lines);
        (void)FtpReplies::hashesOffered(exchange.lines);
        (void)FtpReplies::refusesAsTooMany(exchange.code, exchange.text);
        for (const std::size_t digits : {32u, 40u, 64u}) {
            const std::string digest = FtpReplies::digestIn(exchange.text, digits);
            fuzzCheck(digest.empty() || digest.size() == digits, "a digest has the length of its kind");
        }
    }
    (void)replies.lastReply();
    (void)replies.find("FEAT");
    (void)replies.takePassiveReply();
    return 0;
}
