#pragma once

#include <cstddef>
#include <deque>

#include "upload/PoolPhase.h"

class UploadLedger;

// Once every size is right: each file under its temporary name goes over its target. Where the
// server refuses to rename over an existing file, the target is deleted just before, from then on
// for every file, but only once a probe (the new file renamed to a free name and back) has shown
// that the server renames files at all: one that renames nothing must not lose the site's files.
// A Cancel no longer stops this: the site then holds the new release whole.
class RenamesIntoPlace : public PoolPhase
{
public:
    explicit RenamesIntoPlace(UploadLedger& ledger);

    LaneStep next(FtpLink& link) override;
    bool cancelable() const override { return false; }
    bool queued() const { return !m_queue.empty(); }

private:
    // refusedOnce: this file's rename was refused already, or its target deleted first.
    LaneStep rename(std::size_t file, FtpLink& link, bool refusedOnce);
    LaneStep removeTarget(std::size_t file, FtpLink& link);
    LaneStep probe(std::size_t file, FtpLink& link);
    LaneStep probeBack(std::size_t file, FtpLink& link);

    UploadLedger& m_ledger;
    std::deque<std::size_t> m_queue;
    bool m_deleteFirst = false; // the server refused to rename over an existing file
};
