#pragma once

#include <cstddef>
#include <deque>

#include "upload/PoolPhase.h"

class UploadLedger;

// After an upload that stopped: the temporary name of every file sent, or being sent, that is not
// in place is removed, whatever stopped the upload. A refused removal asks for the file's size:
// an upload that was abandoned may never have made its file. What cannot be removed is left for
// the next run of the site.
class OwnNameCleanup : public PoolPhase
{
public:
    explicit OwnNameCleanup(UploadLedger& ledger);

    LaneStep next(FtpLink& link) override;

private:
    LaneStep lookFor(std::size_t file, FtpLink& link);

    UploadLedger& m_ledger;
    std::deque<std::size_t> m_queue;
};
