/*
 * Turns a lock's owner into text and back: a heading line, then key=value lines. parse skips
 * unknown keys and lines without "=", accepts CRLF line ends, and gives an owner only when the
 * heading, host, pid, run and refreshed are all usable. Times are written and read as UTC, to the
 * second.
 */
#include "upload/LockOwner.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <sys/types.h>

namespace {

// parse compares the first line with this exactly, so changing it makes the owner files already on
// servers unreadable.
constexpr const char* kOwnerHeading = "upormiva site lock";

// "2026-12-26T10:12:38Z", as the owner file holds a time.
std::string fileTime(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::int64_t secondsOfFileTime(const std::string& text)
{
    std::tm utc{};
    char zone = 0;
    // All seven parts must be read, the last being the "Z"; a time cut short, such as
    // "2026-12-26T10:12", gives -1.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                    &utc.tm_min, &utc.tm_sec, &zone)
            != 7
        || zone != 'Z')
        return -1;
    // std::tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&utc));
}

// A whole decimal number from 1 to most; nullopt for anything else.
std::optional<unsigned long long> numberOf(const std::string& value, unsigned long long most)
{
    // 20 digits is the length of the largest 64-bit number. Letting only digits through keeps out
    // signs and spaces, which strtoull would accept.
    if (value.empty() || value.size() > 20 || value.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // strtoull sets errno on overflow but does not clear it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const unsigned long long number = std::strtoull(value.c_str(), nullptr, 10);
    if (errno == ERANGE || number == 0 || number > most)
        return std::nullopt;
    return number;
}

} // namespace

std::string LockOwner::format() const
{
    // "refreshed" last: a file read while it is being written lacks it, and is no owner's.
    std::string text = std::string(kOwnerHeading) + "\nhost=" + host + "\npid=" + std::to_string(pid) + "\n";
    // A fact that is not known is left out: parse refuses the whole file for an empty boot or a
    // started of 0.
    if (!boot.empty())
        text += "boot=" + boot + "\n";
    if (started != 0)
        text += "started=" + std::to_string(started) + "\n";
    return text + "run=" + run + "\nsince=" + fileTime(since) + "\nrefreshed=" + fileTime(refreshed) + "\n";
}

std::optional<LockOwner> LockOwner::parse(const std::string& text)
{
    LockOwner owner;
    bool heading = false;
    bool hasPid = false;
    bool wrongFact = false;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        std::string line = text.substr(from, end - from);
        // For a last line without a line end this goes one past the size, which ends the loop.
        from = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!heading) {
            if (line != kOwnerHeading)
                return std::nullopt;
            heading = true;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "host") {
            owner.host = value;
        } else if (key == "pid") {
            // Beyond what a process number can be it would wrap to another process's.
            const auto pid = numberOf(value, static_cast<unsigned long long>(std::numeric_limits<pid_t>::max()));
            hasPid = pid.has_value();
            owner.pid = static_cast<long>(pid.value_or(0));
        } else if (key == "run") {
            owner.run = value;
        } else if (key == "since") {
            owner.since = secondsOfFileTime(value);
        } else if (key == "refreshed") {
            owner.refreshed = secondsOfFileTime(value);
        } else if (key == "boot") {
            owner.boot = value;
            // Once set, wrongFact stays set: a later good line of the same key does not make up
            // for a bad one.
            wrongFact = wrongFact || value.empty();
        } else if (key == "started") {
            const auto started = numberOf(value, std::numeric_limits<unsigned long long>::max());
            owner.started = started.value_or(0);
            wrongFact = wrongFact || !started;
        }
    }
    // refreshed is 0 when its line is missing and -1 when its time cannot be read, so this one
    // test covers both.
    if (!heading || owner.host.empty() || !hasPid || owner.run.empty() || owner.refreshed <= 0 || wrongFact)
        return std::nullopt;
    // since is not essential: missing or unreadable, it takes the time of the last refresh.
    if (owner.since <= 0)
        owner.since = owner.refreshed;
    return owner;
}
