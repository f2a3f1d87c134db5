#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "upload/PoolPhase.h"

class UploadLedger;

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
