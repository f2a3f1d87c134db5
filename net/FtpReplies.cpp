/*
 * Builds a log of FTP exchanges from libcurl's debug trace and reads facts out of replies. The
 * trace callback passes each outgoing line on as a new exchange with code 0, and incoming lines
 * fill the newest exchange until a final reply line sets its code. The searches walk that log from
 * its newest entry back and return pointers into it, so a result must not be used after the log is
 * cleared. The parsers at the end keep no state and work only on the text they are given.
 */
#include "net/FtpReplies.h"

#include "base/AsciiCase.h"

#include <algorithm>
#include <utility>

#include <cctype>

namespace {
// Counted per exchange; the final line is still taken once the limit is reached, so code and text
// arrive all the same.
constexpr std::size_t kContinuationLines = 256;

std::string withoutLineEnd(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// "226 Done" and a bare "226" end a reply; "226-More" and an indented line do not.
bool isFinalReply(const std::string& line)
{
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0]))
        && std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]))
        && (line.size() == 3 || line[3] == ' ');
}

// A line of FEAT's answer as the features are compared: lower case, without the blanks before it
// ("" for a blank line, which names none).
std::string featureOf(const std::string& line)
{
    std::string feature = asciiLower(line);
    feature.erase(0, std::min(feature.find_first_not_of(' '), feature.size()));
    return feature;
}
} // namespace

int FtpReplies::onTrace(CURL*, curl_infotype type, char* data, std::size_t size, void* self)
{
    auto* replies = static_cast<FtpReplies*>(self);
    // The data has no terminating zero, so its size must go along.
    if (type == CURLINFO_HEADER_OUT)
        replies->sent(std::string(data, size));
    else if (type == CURLINFO_HEADER_IN)
        replies->received(std::string(data, size));
    return 0; // nothing of the trace is shown anywhere
}

void FtpReplies::sent(std::string line)
{
    line = withoutLineEnd(std::move(line));
    // The argument is dropped before the line is stored, so the password never enters the log.
    if (line.size() >= 4 && (line.compare(0, 4, "PASS") == 0 || line.compare(0, 4, "pass") == 0))
        line = "PASS";
    // Noted on sending, whatever the server answers: "TYPE I" stores 'I'.
    if (line.size() > 5 && (line.compare(0, 5, "TYPE ") == 0 || line.compare(0, 5, "type ") == 0))
        m_lastType.store(static_cast<char>(std::toupper(static_cast<unsigned char>(line[5]))), std::memory_order_relaxed);
    m_exchanges.push_back({std::move(line), 0, {}, {}});
}

void FtpReplies::received(std::string line)
{
    line = withoutLineEnd(std::move(line));
    // A final reply with no command waiting gets an exchange with an empty command. After a RETR
    // answered by 150 and then 226, the RETR entry keeps 150 and the 226 stands in a nameless one.
    if (m_exchanges.empty() || m_exchanges.back().code != 0)
        m_exchanges.push_back({});
    Exchange& exchange = m_exchanges.back();
    if (!isFinalReply(line)) {
        // A continuation line of a multi-line reply; a server that sends no end of them fills no memory.
        if (exchange.lines.size() < kContinuationLines)
            exchange.lines.push_back(std::move(line));
        return;
    }
    // Cannot throw: isFinalReply has checked the three digits.
    exchange.code = std::stoi(line.substr(0, 3));
    if (exchange.code == 227 || exchange.code == 229)
        m_passiveReply = true;
    exchange.text = std::move(line);
    // A 220 without a command greets a new connection, where no TYPE has been sent yet.
    if (exchange.command.empty() && exchange.code == 220)
        m_lastType.store(0, std::memory_order_relaxed);
    if (exchange.command.empty() && exchange.code == 220 && m_greeted) {
        // Moved out and cleared before the call, so the hook runs once and may itself set another.
        const std::function<void()> greeted = std::move(m_greeted);
        m_greeted = nullptr;
        greeted();
    }
}

bool FtpReplies::takePassiveReply()
{
    // Reading clears the flag, so it reports a passive reply once.
    return std::exchange(m_passiveReply, false);
}

const FtpReplies::Exchange* FtpReplies::lastReply() const
{
    for (auto it = m_exchanges.rbegin(); it != m_exchanges.rend(); ++it) {
        // Commands still unanswered are skipped.
        if (it->code != 0)
            return &*it;
    }
    return nullptr;
}

const FtpReplies::Exchange* FtpReplies::find(const std::string& command) const
{
    for (auto it = m_exchanges.rbegin(); it != m_exchanges.rend(); ++it) {
        // The newest of equal commands wins, and its code may still be 0.
        if (it->command == command)
            return &*it;
    }
    return nullptr;
}

bool FtpReplies::parsePwd(const std::string& reply, std::string& path)
{
    const auto open = reply.find('"');
    if (reply.compare(0, 3, "257") != 0 || open == std::string::npos)
        return false;
    std::string result;
    for (std::size_t i = open + 1; i < reply.size(); ++i) {
        if (reply[i] == '"') {
            // A doubled quote stands for one: 257 "/a""b" gives /a"b.
            if (i + 1 < reply.size() && reply[i + 1] == '"') {
                result.push_back('"');
                ++i;
                continue;
            }
            path = result;
            return !path.empty();
        }
        result.push_back(reply[i]);
    }
    // Without a closing quote the path is left untouched.
    return false;
}

bool FtpReplies::offersMachineListing(const std::vector<std::string>& features)
{
    for (const std::string& line : features) {
        const std::string feature = featureOf(line);
        // RFC 3659: a server that offers MLST offers MLSD with the same facts; a "*" marks the
        // facts it lists unasked, and size and modify must be among them.
        if ((feature.rfind("mlst ", 0) == 0 || feature.rfind("mlsd ", 0) == 0)
            && feature.find("size*") != std::string::npos && feature.find("modify*") != std::string::npos)
            return true;
    }
    return false;
}

bool FtpReplies::offersMlst(const std::vector<std::string>& features)
{
    for (const std::string& line : features) {
        const std::string feature = featureOf(line);
        if (feature == "mlst" || feature.rfind("mlst ", 0) == 0)
            return true;
    }
    return false;
}

std::set<std::string> FtpReplies::hashesOffered(const std::vector<std::string>& features)
{
    std::set<std::string> hashes;
    for (const std::string& line : features) {
        const std::string feature = featureOf(line);
        if (feature == "xsha256" || feature == "xsha1" || feature == "xmd5")
            hashes.insert(feature);
        // "HASH SHA-1*;SHA-256;MD5", the "*" on the current one.
        if (feature.rfind("hash ", 0) == 0) {
            std::size_t from = 5;
            while (from <= feature.size()) {
                const std::size_t end = std::min(feature.find(';', from), feature.size());
                // The "*" stays in the entry: "hash sha-1*", "hash sha-256", "hash md5".
                hashes.insert("hash " + feature.substr(from, end - from));
                from = end + 1;
            }
        }
    }
    return hashes;
}

bool FtpReplies::refusesAsTooMany(int code, const std::string& text)
{
    if (code == 421)
        return true;
    if (code != 530)
        return false;
    // 530 also answers a wrong password, so only its wording tells the two apart.
    const std::string lower = asciiLower(text);
    return lower.find("too many") != std::string::npos || lower.find("maximum number") != std::string::npos;
}

std::string FtpReplies::digestIn(const std::string& reply, std::size_t digits)
{
    // Starts behind the code and its separator; words of another length, such as a file size, are
    // passed over.
    for (std::size_t from = 4; from < reply.size();) {
        const std::size_t end = std::min(reply.find(' ', from), reply.size());
        const std::string word = reply.substr(from, end - from);
        from = end + 1;
        if (word.size() == digits && word.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
            return asciiLower(word);
    }
    return {};
}
