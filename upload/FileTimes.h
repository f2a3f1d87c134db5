#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "net/FolderEntries.h"
#include "upload/PoolPhase.h"

class UploadLedger;
class UploadPool;

// The modification time to the second of each file (absolute paths) as the server stats it
// (FtpLink::beginFileTime), where a listing's times are not exact (SFTP's minutes); a file it
// cannot stat has none.
class FileTimes : public PoolPhase
{
public:
    FileTimes(UploadLedger& ledger, const std::vector<std::string>& paths);

    LaneStep next(FtpLink& link) override;
    std::map<std::string, std::string> takeTimes() { return std::move(m_times); }

private:
    UploadLedger& m_ledger;
    std::deque<std::string> m_unstated;
    std::map<std::string, std::string> m_times;
};

// The listed files at paths (absolute) whose listing words their time coarser than seconds
// (SFTP's minutes) take the time of a stat each instead, or none where the stat fails: a time
// compared with a manifest's is always of the kind it recorded. Spread over the pool's
// connections; a path its folder's listing does not name is left out.
void takeStatTimes(UploadPool& pool, std::map<std::string, FolderEntries>& folders,
                   const std::vector<std::string>& paths);
