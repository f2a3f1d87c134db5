#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "upload/PoolPhase.h"

class UploadLedger;

// Before any file: the files that an earlier upload of the site left (absolute names), removed.
class LeftoverRemoval : public PoolPhase
{
public:
    LeftoverRemoval(UploadLedger& ledger, const std::vector<std::string>& names);

    LaneStep next(FtpLink& link) override;
    std::size_t removed() const { return m_removed; }

private:
    UploadLedger& m_ledger;
    std::deque<std::string> m_names;
    std::size_t m_removed = 0;
};
