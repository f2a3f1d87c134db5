#pragma once

#include <cstddef>
#include <deque>

#include "upload/PoolPhase.h"

class UploadLedger;

// Before the renames of an update that keeps the release it replaces: whether each file's target
// exists, so that the map of the previous release can tell a replaced file from an added one
// before anything is renamed. The size check's listing of each folder already tells for most
// (upload/SizeCheck.h); the rest, names starting with a dot and files of a folder that could not
// be listed, are asked (FtpLink::beginExists); where the answer is unknown, so is the target. The owner's templates are left out: they are sent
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
