#include "net/FolderEntries.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "base/AsciiCase.h"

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
        std::size_t at = 0;
        while (fields.size() < 8) {
            const std::size_t start = line.find_first_not_of(' ', at);
            if (start == std::string::npos)
                break;
            at = std::min(line.find(' ', start), line.size());
            fields.push_back(line.substr(start, at - start));
        }
        if (fields.size() < 8 || at >= line.size() || !allDigits(fields[4]))
            return;
        RemoteEntry entry;
        entry.size = std::strtoll(fields[4].c_str(), nullptr, 10);
        entry.time = fields[5] + " " + fields[6] + " " + fields[7];
        entries[line.substr(at + 1)] = entry;
    });
    return entries;
}

std::size_t appendListing(char* data, std::size_t size, std::size_t count, void* text)
{
    auto* listing = static_cast<std::string*>(text);
    if (listing->size() + size * count > 16u * 1024 * 1024)
        return 0;
    listing->append(data, size * count);
    return size * count;
}
