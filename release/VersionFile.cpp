/*
 * Takes the first line of a version file under a byte limit, then closes the file.
 */
#include "release/VersionFile.h"

#include "net/RemoteFile.h"

std::optional<VersionLine> readVersionLine(RemoteFile& file)
{
    file.stopReadingAfter(kVersionFileLimit);
    VersionLine line;
    const bool any = file.ReadLine(line.text);
    line.cut = file.lastLineCut();
    file.Close();
    if (!any)
        return std::nullopt;
    return line;
}
