#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "net/FolderEntries.h"
#include "upload/PoolPhase.h"

class UploadLedger;

// Before any file: the files of each folder (absolute, with its "/") with their sizes and times;
// a folder that could not be listed has none.
class FolderSurvey : public PoolPhase
{
public:
    FolderSurvey(UploadLedger& ledger, const std::vector<std::string>& folders);

    LaneStep next(FtpLink& link) override;
    std::map<std::string, FolderEntries> takeListed() { return std::move(m_listed); }

private:
    UploadLedger& m_ledger;
    std::deque<std::string> m_unlisted;
    std::map<std::string, FolderEntries> m_listed;
};
