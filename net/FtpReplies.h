#pragma once

#include <atomic>
#include <curl/curl.h>
#include <functional>
#include <set>
#include <string>
#include <vector>

// The commands an FTP operation sent and the final reply line to each, taken from libcurl's
// protocol trace. The argument of PASS is never kept.
class FtpReplies
{
public:
    struct Exchange
    {
        std::string command; // empty for a reply nobody asked for (the greeting)
        int code = 0;        // 0 while no final reply has come
        std::string text;    // the final reply line, without its line end
        // The lines before the final one of a multi-line reply (FEAT's features), a bounded number.
        std::vector<std::string> lines;
    };

    void clear() { m_exchanges.clear(); }
    const std::vector<Exchange>& exchanges() const { return m_exchanges; }
    const Exchange* lastReply() const; // the last exchange that got an answer, or null
    // The exchange of the last command sent with exactly this text, or null.
    const Exchange* find(const std::string& command) const;

    // True once after the server named a passive data port (227 or 229): libcurl then has a data
    // connection to open but sets itself no timer for it, so its caller must not sit in a wait.
    bool takePassiveReply();

    // The type ('A' or 'I') of the connection's last TYPE command, kept from one operation to the
    // next: libcurl sends TYPE only where a transfer's type differs from it. 0 before any, and
    // again once a server greets, since a new connection has no type yet. Read from any thread.
    char lastType() const { return m_lastType.load(std::memory_order_relaxed); }

    // Called once when the server's greeting has come, before libcurl sends the user name.
    void onGreeting(std::function<void()> greeted) { m_greeted = std::move(greeted); }

    static int onTrace(CURL* handle, curl_infotype type, char* data, std::size_t size, void* self);

    // Whether a reply to a login refuses it as one connection too many for the client's address:
    // 421, or a 530 that says so, as ProFTPD's MaxConnectionsPerHost words it.
    static bool refusesAsTooMany(int code, const std::string& text);
    // The folder of a 257 reply to PWD: "<path>" with any " inside doubled. False for another
    // reply, or one that names no folder.
    static bool parsePwd(const std::string& reply, std::string& path);
    // Whether the feature lines of a 211 reply to FEAT offer a machine listing (MLST or MLSD)
    // that gives each file's size and modify time unasked.
    static bool offersMachineListing(const std::vector<std::string>& features);
    // Whether they name MLST at all, whatever facts it lists.
    static bool offersMlst(const std::vector<std::string>& features);
    // The file hashes they name, in lower case: "xsha256", "xsha1", "xmd5", and "hash NAME" for
    // each algorithm of a HASH feature (draft-bryan-ftpext-hash), "*" kept on the current one.
    static std::set<std::string> hashesOffered(const std::vector<std::string>& features);
    // The digest of a hash command's reply, in lower case: HASH's "213 SHA-256 0-49 HEX NAME", the
    // older commands' "250 HEX" or "213 HEX NAME"; the first word of that many hex digits after
    // the code. Empty when there is none.
    static std::string digestIn(const std::string& reply, std::size_t digits);

private:
    void sent(std::string line);
    void received(std::string line);

    std::vector<Exchange> m_exchanges;
    bool m_passiveReply = false;
    std::atomic<char> m_lastType{0};
    std::function<void()> m_greeted;
};
