#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "net/LinkFailure.h"

#include "upload/PoolPhase.h"

class UploadLedger;

// Once every size is right: each file under its temporary name goes over its target. Where the
// server refuses to rename over an existing file, the target is deleted just before, from then on
// for every file, but only once a probe (the new file renamed to a free name and back) has shown
// that the server renames files at all: one that renames nothing must not lose the site's files.
// A Cancel no longer stops this: the site then holds the new release whole.
// With a keep token, the old target is first renamed beside itself to its kept name (see
// upload/ReplacementNames.h), in the same folder, so the replaced release stays on the site; the
// target is then gone and no server has to rename over it. Only a target the survey found absent
// is not moved.
class RenamesIntoPlace : public PoolPhase
{
public:
    RenamesIntoPlace(UploadLedger& ledger, std::string keepToken);

    LaneStep next(FtpLink& link) override;
    bool cancelable() const override { return false; }
    bool queued() const { return !m_queue.empty(); }

private:
    // refusedOnce: this file's rename was refused already, or its target deleted first.
    LaneStep keepAside(std::size_t file, FtpLink& link);
    // A file whose old target is kept aside could not take its place: the old one goes back.
    LaneStep putBack(std::size_t file, FtpLink& link, LinkFailure failure, std::string why);
    LaneStep rename(std::size_t file, FtpLink& link, bool refusedOnce);
    LaneStep removeTarget(std::size_t file, FtpLink& link);
    LaneStep probe(std::size_t file, FtpLink& link);
    LaneStep probeBack(std::size_t file, FtpLink& link);

    UploadLedger& m_ledger;
    std::string m_keepToken;
    std::deque<std::size_t> m_queue;
    bool m_deleteFirst = false; // the server refused to rename over an existing file
};
