#include "net/FolderEntries.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/AsciiCase.h"
#include "base/Translation.h"
#include "net/TransferLimits.h"

namespace {

// Calls take with each line of the listing, its CR LF or LF removed.
template <typename Take>
void eachLine(const std::string& listing, Take take)
{
    std::size_t from = 0;
    while (from < listing.size()) {
        std::size_t end = listing.find('\n', from);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            take(line);
    }
}

bool allDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The fields of a long listing line and where its name begins; false when it has too few, or
// no name after its time (a line that ends in the space after it names nothing).
bool splitLongLine(const std::string& line, std::vector<std::string>& fields, std::size_t& nameAt)
{
    std::size_t at = 0;
    while (fields.size() < 8) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        at = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, at - start));
    }
    nameAt = at + 1;
    return fields.size() == 8 && nameAt < line.size();
}

} // namespace

FolderEntries machineListingEntries(const std::string& listing)
{
    FolderEntries entries;
    eachLine(listing, [&](const std::string& line) {
        // The facts end at the first space; the name is everything after it.
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || space + 1 >= line.size())
            return;
        bool file = false;
        RemoteEntry entry;
        std::size_t at = 0;
        while (at < space) {
            std::size_t end = line.find(';', at);
            if (end == std::string::npos || end > space)
                end = space;
            const std::string fact = line.substr(at, end - at);
            at = end + 1;
            const std::size_t equals = fact.find('=');
            if (equals == std::string::npos)
                continue;
            const std::string name = asciiLower(fact.substr(0, equals));
            const std::string value = fact.substr(equals + 1);
            if (name == "type")
                file = asciiLower(value) == "file";
            else if (name == "size" && allDigits(value))
                entry.size = std::strtoll(value.c_str(), nullptr, 10);
            else if (name == "modify")
                entry.time = value;
        }
        if (file)
            entries[line.substr(space + 1)] = entry;
    });
    return entries;
}

FolderEntries longListingEntries(const std::string& listing)
{
    FolderEntries entries;
    eachLine(listing, [&](const std::string& line) {
        if (line.front() != '-')
            return;
        std::vector<std::string> fields;
        std::size_t nameAt = 0;
        if (!splitLongLine(line, fields, nameAt) || !allDigits(fields[4]))
            return;
        RemoteEntry entry;
        entry.size = std::strtoll(fields[4].c_str(), nullptr, 10);
        entry.time = fields[5] + " " + fields[6] + " " + fields[7];
        entries[line.substr(nameAt)] = entry;
    });
    return entries;
}

namespace {

bool isLongListingLine(const std::string& line)
{
    // "drwxr-xr-x", "lrwxrwxrwx", "-rw-r--r--": a type letter and nine permission letters.
    return line.size() > 10 && std::string("-dlbcps").find(line[0]) != std::string::npos
        && line.find_first_not_of("rwxsStTl-", 1) >= 10;
}

} // namespace

std::set<std::string> realFoldersIn(const std::string& listing)
{
    std::set<std::string> folders;
    eachLine(listing, [&](const std::string& line) {
        std::string name;
        if (isLongListingLine(line)) {
            std::vector<std::string> fields;
            std::size_t nameAt = 0;
            if (line[0] != 'd' || !splitLongLine(line, fields, nameAt))
                return;
            name = line.substr(nameAt);
        } else {
            const std::size_t space = line.find(' ');
            if (space == std::string::npos || space + 1 >= line.size())
                return;
            bool folder = false;
            bool link = false;
            std::size_t at = 0;
            while (at < space) {
                std::size_t end = line.find(';', at);
                if (end == std::string::npos || end > space)
                    end = space;
                const std::string fact = asciiLower(line.substr(at, end - at));
                at = end + 1;
                const std::size_t equals = fact.find('=');
                if (equals == std::string::npos)
                    continue;
                const std::string key = fact.substr(0, equals);
                const std::string value = fact.substr(equals + 1);
                if (key == "type") {
                    folder = value == "dir";
                    link = link || value.find("link") != std::string::npos;
                } else if (key == "unix.mode" && value.size() > 4 && allDigits(value)) {
                    // With its file type the mode says whether the entry is a link (0120000).
                    link = link || (std::strtol(value.c_str(), nullptr, 8) & 0170000) == 0120000;
                }
            }
            if (!folder || link)
                return;
            name = line.substr(space + 1);
        }
        if (name != "." && name != ".." && name.find('/') == std::string::npos)
            folders.insert(name);
    });
    return folders;
}

std::set<std::string> entryNamesIn(const std::string& listing)
{
    std::set<std::string> names;
    eachLine(listing, [&](const std::string& line) {
        if (isLongListingLine(line)) {
            std::vector<std::string> fields;
            std::size_t nameAt = 0;
            if (!splitLongLine(line, fields, nameAt))
                return;
            std::string name = line.substr(nameAt);
            if (line[0] == 'l' && name.find(" -> ") != std::string::npos)
                name.erase(name.find(" -> "));
            names.insert(name);
            return;
        }
        // MLSD: facts ("type=file;size=5;") up to the first space, the name after it.
        const std::size_t space = line.find(' ');
        if (space != std::string::npos && space > 0 && line.find('=') < space && space + 1 < line.size())
            names.insert(line.substr(space + 1));
    });
    return names;
}

bool listingProvesAbsence(const std::set<std::string>& names, bool machineListing, const std::string& name)
{
    if (name.empty() || name.front() == '.' || names.count(name) != 0)
        return false;
    // "." and "..": the server took "-a" and listed the folder as "ls -a" does. A dot name of
    // another kind says less: a server may show some (the run's own) and hide others.
    return machineListing || names.count(".") != 0 || names.count("..") != 0;
}

std::size_t appendListing(char* data, std::size_t size, std::size_t count, void* text)
{
    auto* listing = static_cast<std::string*>(text);
    const std::size_t needed = listing->size() + size * count;
    if (needed > kListingBytes)
        return 0;
    // Room for the whole bound at the first bytes: grown by doubling, a listing near the bound
    // would hold its bytes twice for a moment. Pages never written cost no memory.
    if (needed > listing->capacity())
        listing->reserve(kListingBytes);
    listing->append(data, size * count);
    return size * count;
}

void boundSiteRead(CURL* easy, const TransferLimits& limits)
{
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, limits.siteFileSeconds);
}

std::string readBeyondBounds(CURLcode result, const char* curlText, const std::string& path, const std::string& server,
                             const TransferLimits& limits)
{
    if (result != CURLE_OPERATION_TIMEDOUT)
        return {};
    if (curlText != nullptr && std::string(curlText).rfind("Operation too slow", 0) == 0)
        return filled(translated("net", "Reading %1 on %2 came slower than %3 bytes a second for %4 seconds"),
                      {path, server, std::to_string(limits.lowSpeedBytes), std::to_string(limits.lowSpeedSeconds)});
    return filled(translated("net", "Reading %1 on %2 did not end within %3 seconds"),
                  {path, server, std::to_string(limits.siteFileSeconds)});
}

std::string listingBeyondBounds(CURLcode result, const char* curlText, const std::string& folder,
                                const std::string& server, long& code, const TransferLimits& limits)
{
    if (result == CURLE_WRITE_ERROR) {
        code = CURLE_FILESIZE_EXCEEDED;
        return filled(translated("net", "The listing of %1 on %2 is longer than %3 MB"),
                      {folder, server, std::to_string(kListingBytes / (1024 * 1024))});
    }
    if (result != CURLE_OPERATION_TIMEDOUT)
        return {};
    code = CURLE_OPERATION_TIMEDOUT;
    // libcurl says which bound it was: the whole time, or the pace.
    if (curlText != nullptr && std::string(curlText).rfind("Operation too slow", 0) == 0)
        return filled(translated("net", "The listing of %1 on %2 came slower than %3 bytes a second for %4 seconds"),
                      {folder, server, std::to_string(limits.lowSpeedBytes), std::to_string(limits.lowSpeedSeconds)});
    return filled(translated("net", "The listing of %1 on %2 did not end within %3 seconds"),
                  {folder, server, std::to_string(limits.siteFileSeconds)});
}

std::string machineTime(std::int64_t secondsSinceEpoch)
{
    const auto seconds = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm parts{};
    char text[32] = {};
    if (gmtime_r(&seconds, &parts) == nullptr || std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts) == 0)
        return {};
    return text;
}

bool isExactTime(const std::string& time)
{
    if (time.size() < 14 || time.find_first_not_of("0123456789") < 14)
        return false;
    if (time.size() == 14)
        return true;
    return time[14] == '.' && time.size() > 15 && time.find_first_not_of("0123456789", 15) == std::string::npos;
}

std::int64_t secondsOf(const std::string& time)
{
    if (!isExactTime(time))
        return -1;
    std::tm parts{};
    parts.tm_year = std::stoi(time.substr(0, 4)) - 1900;
    parts.tm_mon = std::stoi(time.substr(4, 2)) - 1;
    parts.tm_mday = std::stoi(time.substr(6, 2));
    parts.tm_hour = std::stoi(time.substr(8, 2));
    parts.tm_min = std::stoi(time.substr(10, 2));
    parts.tm_sec = std::stoi(time.substr(12, 2));
    return static_cast<std::int64_t>(timegm(&parts));
}
