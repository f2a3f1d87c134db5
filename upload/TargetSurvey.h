#pragma once

#include <cstddef>
#include <deque>

#include "upload/PoolPhase.h"

class UploadLedger;

// Before the renames of an update that keeps the release it replaces: whether each file's target
// exists, by a size query (a 550 means absent), so that the map of the previous release can tell
// a replaced file from an added one before anything is renamed. A target that the size check's
// listing named is present without a question. The owner's templates are left out: they are sent
// only where the site has none and are never kept nor removed.
class TargetSurvey : public PoolPhase
{
public:
    explicit TargetSurvey(UploadLedger& ledger);

    LaneStep next(FtpLink& link) override;

private:
    UploadLedger& m_ledger;
    std::deque<std::size_t> m_queue;
};
