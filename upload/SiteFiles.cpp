#include "upload/SiteFiles.h"

#include <curl/curl.h>

#include "base/Translation.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "net/RemoteFile.h"
#include "net/TransferError.h"
#include "release/VersionFile.h"

namespace {
// A rename refused at its first half (RNFR): the file cannot be renamed at all.
constexpr std::int64_t kSourceRefused = 1;
} // namespace

std::optional<std::string> readFirstLine(FtpLink& link, const std::string& name)
{
    auto file = link.OpenRemoteFile(name, FtpLink::Access::Read);
    const std::optional<VersionLine> line = readVersionLine(*file);
    if (!line)
        return std::nullopt;
    return line->text; // a site's text is shown cut
}

void writeRemoteFile(FtpLink& link, const std::string& name, const std::string& bytes)
{
    auto file = link.OpenRemoteFile(name, FtpLink::Access::Write);
    file->WriteBlock(bytes.data(), bytes.size());
    file->Finish(); // raises unless the server took the whole file
    file->Close();
}

void replaceRemoteFile(FtpLink& link, const std::string& name, const std::string& bytes, const std::string& ownName,
                       const std::string& keptName, int mode)
{
    if (ownName.empty()) {
        writeRemoteFile(link, name, bytes);
        return;
    }
    try {
        writeRemoteFile(link, ownName, bytes);
    } catch (const TransferError&) {
        link.beginRemove(ownName)->finish(); // part of it may have arrived
        throw;
    }
    // Readable to the web server whatever the host's umask made of it; a server that changes no
    // mode leaves it as it came.
    if (mode != 0)
        link.beginSetMode(ownName, mode)->finish();
    if (!keptName.empty())
        link.beginRename(name, keptName)->finish(); // none on a new site
    const auto renamed = link.beginRename(ownName, name);
    if (!renamed->finish().failed())
        return;
    if (renamed->value != kSourceRefused) {
        // A server that renames, only not over an existing file (ProFTPD's AllowOverwrite off).
        link.beginRemove(name)->finish();
        const auto again = link.beginRename(ownName, name);
        if (!again->finish().failed())
            return;
        try {
            writeRemoteFile(link, name, bytes);
            link.beginRemove(ownName)->finish();
            return;
        } catch (const TransferError&) {
        }
    }
    link.beginRemove(ownName)->finish();
    const LinkFailure& refusal = renamed->failure();
    const long code = refusal.code != 0 ? refusal.code : long(CURLE_QUOTE_ERROR);
    std::string text = filled(translated("update", "Cannot rename %1 to %2%3"),
                              {ownName, name, renamed->text.empty() ? std::string() : ": " + renamed->text});
    if (refusal.source == LinkFailure::Source::FtpReply)
        throw TransferError::reply(code, std::move(text));
    throw TransferError(code, std::move(text));
}
