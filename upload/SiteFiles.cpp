#include "upload/SiteFiles.h"

#include "net/FtpLink.h"
#include "net/RemoteFile.h"
#include "release/VersionFile.h"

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
