#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What a site lock's owner file says (upload/SiteLock.h): written by format, read back by parse.
struct LockOwner
{
    std::string host;           // the machine's name
    long pid = 0;               // the process on it
    std::string run;            // the run of that process (a word of its own for each lock taken)
    std::int64_t since = 0;     // when it took the lock: seconds since 1970, UTC, by its own clock
    std::int64_t refreshed = 0; // when it last wrote this file
    // Which process that number was: the machine's boot and when the process started on it
    // (clock ticks after boot). Empty and 0 where not told, as by owner files of earlier
    // versions, which name their process by its number alone.
    std::string boot;
    std::uint64_t started = 0;

    std::string format() const;
    // nullopt for a text that is not an owner file, lacks one of its facts or gives one that is
    // no such fact (a process number no process can have). A plain function of the bytes.
    static std::optional<LockOwner> parse(const std::string& text);
};
