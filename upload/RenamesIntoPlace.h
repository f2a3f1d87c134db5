#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "net/LinkFailure.h"

#include "upload/PoolPhase.h"

class RenameBatch;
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
//
// With a batch (net/RenameBatch.h) the renames go there, in a row, and a file's rename over its
// target only once its old target has been kept aside; whatever follows a refusal (the probe, a
// target deleted first, an old target put back) goes one at a time over the connections. Once the
// batch breaks, the rest go one at a time, and the log says so once: a rename sent whose answer
// was not read is first looked for on the site (its old name gone and its new one there: it was
// renamed), so no file is lost or left under a name of ours.
class RenamesIntoPlace : public PoolPhase
{
public:
    // batch: borrowed; null: every rename one at a time over the connections.
    RenamesIntoPlace(UploadLedger& ledger, std::string keepToken, RenameBatch* batch = nullptr);

    LaneStep next(FtpLink& link) override;
    bool cancelable() const override { return false; }
    bool queued() const { return m_files > 0; }

    // Judges the batch's answers and hands it what may go next; what has to go one at a time
    // waits for a connection (next). Called whenever the batch may have answered.
    void takeBatchAnswers();
    // Renames of this phase that the batch has not answered yet.
    bool batchBusy() const { return m_inBatch > 0; }
    // Called once when the batch broke and the renames went on one at a time, with why.
    std::function<void(const std::string& why)> onOneAtATime;

private:
    // What a rename ended with, from a task of a connection or an answer of the batch.
    struct Outcome
    {
        bool done = false;
        bool sourceRefused = false; // refused at RNFR: the file cannot be renamed at all
        LinkFailure failure;
        std::string text; // the server's words on a refusal
    };
    // What a connection does next for a file; empty when nothing.
    using LaneWork = std::function<LaneStep(FtpLink& link)>;

    LaneStep start(std::size_t file, FtpLink& link);
    LaneStep keepAside(std::size_t file, FtpLink& link);
    // A file whose old target is kept aside could not take its place: the old one goes back.
    LaneStep putBack(std::size_t file, FtpLink& link, LinkFailure failure, std::string why);
    // refusedOnce: this file's rename was refused already, or its target deleted first.
    LaneStep rename(std::size_t file, FtpLink& link, bool refusedOnce);
    LaneStep removeTarget(std::size_t file, FtpLink& link);
    LaneStep probe(std::size_t file, FtpLink& link);
    // The old target could not be kept aside: whether the server renames a name of ours at all
    // decides what the failure says.
    LaneStep probeName(std::size_t file, FtpLink& link, const Outcome& refused);
    LaneStep probeBack(std::size_t file, FtpLink& link);
    // Whether the batch's rename of the file (kept: of its old target to the kept name) took
    // place, from what the site holds, and what follows.
    LaneStep lookForRename(std::size_t file, FtpLink& link, bool kept);

    LaneWork afterKeepAside(std::size_t file, const Outcome& outcome);
    LaneWork afterRename(std::size_t file, bool refusedOnce, const Outcome& outcome);
    // The file's rename over its target: in the batch while it works, else one at a time.
    LaneWork renameOver(std::size_t file);
    bool batching() const;

    UploadLedger& m_ledger;
    std::string m_keepToken;
    std::deque<std::size_t> m_queue; // files not begun
    // Steps of files already begun, from the batch's answers: they go on whatever has failed.
    std::deque<LaneWork> m_laneWork;
    std::size_t m_files = 0;
    bool m_deleteFirst = false; // the server refused to rename over an existing file
    RenameBatch* m_batch;
    std::size_t m_inBatch = 0; // renames given to the batch and not answered yet
    bool m_fellBack = false;   // the batch broke: one at a time from then on
    bool m_dropped = false;    // the upload stopped: the batch's queue was dropped
};
