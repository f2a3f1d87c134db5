#include "cli/NetrcLogin.h"

#include "base/AsciiCase.h"
#include "base/Translation.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "sites/CSiteInfo.h"

namespace {

// A netrc file is a handful of lines; anything far larger is not read whole.
constexpr std::size_t kMaxNetrcBytes = 1024 * 1024;

// The next token of a line from at: blanks separate tokens, a token may be quoted with backslash
// escapes inside, and a token that starts with "#" begins a comment to the end of the line.
bool nextToken(const std::string& line, std::size_t& at, std::string& token)
{
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    if (at >= line.size() || line[at] == '#')
        return false;
    token.clear();
    if (line[at] != '"') {
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            token += line[at++];
        return true;
    }
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && at + 1 < line.size()) {
            const char escaped = line[++at];
            token += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
        } else {
            token += line[at];
        }
    }
    ++at; // past the closing quote
    return true;
}

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return {};
}

} // namespace

NetrcFile findNetrcFile()
{
    std::string path;
    bool named = false; // named by $NETRC: a missing file is worth a word
    if (const char* chosen = std::getenv("NETRC"); chosen != nullptr && *chosen != '\0') {
        path = chosen;
        named = true;
    } else {
        const std::string home = homeFolder();
        if (home.empty())
            return {};
        path = home + "/.netrc";
    }
    const auto notUsed = [&path](const std::string& why) {
        return filled(translated("cli", "not using the netrc file %1: %2"), {path, why});
    };
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (named || errno != ENOENT)
            return {{}, notUsed(std::strerror(errno))};
        return {};
    }
    if (status.st_uid != ::geteuid())
        return {{}, notUsed(translated("cli", "it belongs to another user"))};
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return {{}, notUsed(filled(translated("cli", "other users can read or change it (make it private: chmod 600 %1)"), {path}))};
    // Read in part it could give the wrong entry or none: too large a file is not used at all.
    if (static_cast<std::uintmax_t>(status.st_size) > kMaxNetrcBytes)
        return {{}, notUsed(translated("cli", "it is too large (over 1 MB)"))};
    return {path, {}};
}

bool netrcHoldsPassword(const std::string& text, const std::string& machine, const std::string& login)
{
    // A server given as an IPv6 address in brackets is looked up without them.
    std::string host = machine;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);

    enum class Next { Keyword, Machine, Login, Password, Value };
    Next next = Next::Keyword;
    bool machineMatches = false;
    bool loginMatches = login.empty();
    bool password = false;
    bool inMacro = false; // a macro runs to the next empty line
    const auto entryGives = [&] { return machineMatches && loginMatches && password; };

    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (inMacro) {
            inMacro = !line.empty();
            continue;
        }
        std::size_t at = 0;
        std::string token;
        while (!inMacro && nextToken(line, at, token)) {
            switch (next) {
            case Next::Keyword:
                if (sameIgnoringAsciiCase(token, "machine") || sameIgnoringAsciiCase(token, "default")) {
                    if (entryGives())
                        return true;
                    machineMatches = sameIgnoringAsciiCase(token, "default");
                    loginMatches = login.empty();
                    password = false;
                    next = machineMatches ? Next::Keyword : Next::Machine;
                } else if (sameIgnoringAsciiCase(token, "login")) {
                    next = Next::Login;
                } else if (sameIgnoringAsciiCase(token, "password")) {
                    next = Next::Password;
                } else if (sameIgnoringAsciiCase(token, "account")) {
                    next = Next::Value;
                } else if (sameIgnoringAsciiCase(token, "macdef")) {
                    inMacro = true;
                }
                break;
            case Next::Machine:
                machineMatches = sameIgnoringAsciiCase(token, host);
                next = Next::Keyword;
                break;
            case Next::Login:
                loginMatches = login.empty() || token == login;
                next = Next::Keyword;
                break;
            case Next::Password:
                password = true; // its value is libcurl's to read, never ours
                next = Next::Keyword;
                break;
            case Next::Value:
                next = Next::Keyword;
                break;
            }
        }
    }
    return entryGives();
}

namespace {

// The netrc file's passwords for missing; answers why the file is not used, or empty.
std::string giveNetrcPasswords(const std::vector<CSiteInfo*>& missing)
{
    const NetrcFile netrc = findNetrcFile();
    if (netrc.path.empty())
        return netrc.refusal;
    std::ifstream in(netrc.path, std::ios::binary);
    if (!in.is_open())
        return filled(translated("cli", "not using the netrc file %1: %2"), {netrc.path, std::strerror(errno)});
    // One byte past the bound tells a file that grew since it was looked at.
    std::string text(kMaxNetrcBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        return filled(translated("cli", "not using the netrc file %1: %2"), {netrc.path, translated("cli", "it cannot be read")});
    if (text.size() > kMaxNetrcBytes)
        return filled(translated("cli", "not using the netrc file %1: %2"),
                      {netrc.path, translated("cli", "it is too large (over 1 MB)")});
    for (CSiteInfo* site : missing) {
        if (netrcHoldsPassword(text, site->m_strServer, site->m_strUser))
            site->m_netrcFile = netrc.path;
    }
    return {};
}

} // namespace

std::string takeMissingPasswordsFromNetrc(const std::vector<CSiteInfo*>& sites)
{
    std::vector<CSiteInfo*> missing;
    std::copy_if(sites.begin(), sites.end(), std::back_inserter(missing),
                 [](const CSiteInfo* site) { return site->m_strPassword.empty(); });
    if (missing.empty())
        return {};
    const std::string refusal = giveNetrcPasswords(missing);
    for (CSiteInfo* site : missing)
        site->m_netrcRefusal = refusal;
    return refusal;
}
