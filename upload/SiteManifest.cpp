/*
 * Turns a manifest into text and back, and compares its entries with what the server lists.
 * Reading runs from readManifest through parseManifest to entryOf for each file line, and one bad
 * line discards the whole manifest rather than that line alone. The last two functions then decide
 * from an entry whether its file is still as recorded.
 */
#include "upload/SiteManifest.h"

#include <curl/curl.h>
#include <exception>
#include <memory>
#include <vector>

#include "base/FailureText.h"
#include "base/Translation.h"
#include "net/FtpLink.h"
#include "net/RemoteFile.h"
#include "net/TransferError.h"
#include "upload/SiteFields.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isHash(const std::string& text)
{
    // Upper-case digits are refused too: hashes are later compared as plain strings, so one
    // spelling must hold.
    return text.size() == 64 && text.find_first_not_of(kHex) == std::string::npos;
}

std::optional<std::pair<std::string, ManifestEntry>> entryOf(const std::string& line)
{
    const std::vector<std::string> fields = fieldsOf(line);
    if (fields.size() != 4 || !isHash(fields[0]))
        return std::nullopt;
    ManifestEntry entry;
    entry.sha256 = fields[0];
    // A "-" leaves size at -1, which asRecorded never accepts, so such a file can't count as
    // unchanged.
    if (fields[1] != "-") {
        // Nineteen digits could overflow a signed 64-bit size.
        if (fields[1].empty() || fields[1].size() > 18 || fields[1].find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        entry.size = std::stoll(fields[1]);
    }
    const std::optional<std::string> time = unescapedField(fields[2]);
    const std::optional<std::string> path = unescapedField(fields[3]);
    if (!time || !path || !isSitePath(*path))
        return std::nullopt;
    entry.time = *time;
    return std::make_pair(*path, entry);
}

} // namespace

std::string manifestText(const Manifest& manifest)
{
    // An empty manifest still gives the format line and "end 0", which parseManifest reads back as
    // an empty map, not as nullopt.
    std::string text = std::string(kManifestFormat) + "\n";
    for (const auto& [path, entry] : manifest) {
        text += entry.sha256 + " " + (entry.size < 0 ? std::string("-") : std::to_string(entry.size)) + " "
            + escapedField(entry.time) + " " + escapedField(path) + "\n";
    }
    return text + "end " + std::to_string(manifest.size()) + "\n";
}

std::optional<Manifest> parseManifest(const std::string& text)
{
    Manifest manifest;
    bool first = true;
    bool ended = false;
    std::size_t lines = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::string line = nextLine(text, from);
        // Checked before blank lines are skipped, so a text that starts with a blank line is
        // refused.
        if (first) {
            if (line != kManifestFormat)
                return std::nullopt;
            first = false;
            continue;
        }
        if (line.empty())
            continue;
        if (ended)
            return std::nullopt; // nothing follows the end line
        // No file line can be mistaken for this one: a hash has no "n" in it.
        if (line.rfind("end ", 0) == 0) {
            ended = true;
            if (line != "end " + std::to_string(lines))
                return std::nullopt;
            continue;
        }
        auto entry = entryOf(line);
        if (!entry || ++lines > kManifestEntries)
            return std::nullopt;
        // A path given twice keeps its last entry, yet both lines count: the text must then close
        // with "end 2" though the map holds one.
        manifest[entry->first] = entry->second;
    }
    if (!ended)
        return std::nullopt; // cut short
    return manifest;
}

std::optional<Manifest> readManifest(FtpLink& link, const std::string& path, std::string* abandoned)
{
    std::unique_ptr<RemoteFile> file;
    try {
        file = link.OpenRemoteFile(path, FtpLink::Access::Read);
    } catch (const TransferError& e) {
        // A missing manifest is refused at once; one that did not come in time was there.
        if (abandoned != nullptr && e.code() == CURLE_OPERATION_TIMEDOUT)
            *abandoned = e.text();
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    try {
        // One byte past the bound tells a manifest that is too long from one that just fits.
        file->stopReadingAfter(kManifestBytes + 1);
        std::string text;
        // Room for all of it at once: grown by doubling, one near the bound would need twice.
        text.reserve(kManifestBytes + 16384);
        char block[16384];
        while (const std::size_t n = file->ReadBlock(block, sizeof block)) {
            // Before this, text holds at most kManifestBytes, so one more block still fits the
            // reserved room.
            text.append(block, n);
            if (text.size() > kManifestBytes) {
                file->Close();
                if (abandoned != nullptr)
                    *abandoned = filled(translated("update", "The manifest %1 is longer than %2 MB"),
                                        {path, std::to_string(kManifestBytes / (1024 * 1024))});
                return std::nullopt;
            }
        }
        file->Close();
        // A text that was read whole but is out of form gives nullopt and leaves abandoned as it
        // was.
        return parseManifest(text);
    } catch (const std::exception& e) {
        if (abandoned != nullptr)
            *abandoned = failureText(e);
        return std::nullopt; // not readable: every file is sent
    }
}

bool unchangedOnSite(const ManifestEntry& recorded, const std::string& sha256, const RemoteEntry& onSite)
{
    // Without the first test, an entry with no hash would match a file whose hash is missing too.
    return !sha256.empty() && recorded.sha256 == sha256 && asRecorded(recorded, onSite);
}

bool asRecorded(const ManifestEntry& recorded, const RemoteEntry& onSite)
{
    // Two unknown sizes of -1 would otherwise compare as equal. Times are compared as text, so the
    // same moment worded differently counts as a change.
    return recorded.size >= 0 && isExactTime(recorded.time) && onSite.size == recorded.size
        && onSite.time == recorded.time;
}
