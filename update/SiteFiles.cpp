/*
 * Reads the first line of a remote file or writes a whole one over an open link.
 */
#include "update/SiteFiles.h"

#include "net/FtpLink.h"
#include "net/RemoteFile.h"

std::optional<std::string> readFirstLine(FtpLink& link, const std::string& name)
{
    auto file = link.OpenRemoteFile(name, FtpLink::Access::Read);
    std::string text;
    const bool any = file->ReadLine(text);
    file->Close();
    // No line read gives nullopt rather than an empty string, so callers choose their own
    // fallback.
    if (!any)
        return std::nullopt;
    return text;
}

void writeRemoteFile(FtpLink& link, const std::string& name, const std::string& bytes)
{
    auto file = link.OpenRemoteFile(name, FtpLink::Access::Write);
    file->WriteBlock(bytes.data(), bytes.size());
    file->Finish(); // raises unless the server took the whole file
    file->Close();
}
