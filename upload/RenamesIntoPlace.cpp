/*
 * Gives each uploaded file its target's name through a chain of renames, where the answer to one
 * step picks the next. A step pairs a running task with a continuation, and an empty step ends the
 * file's chain. The same judging methods, afterKeepAside and afterRename, serve answers from a
 * connection and from the batch, so both routes decide alike. Work that batch answers leave for a
 * connection waits in m_laneWork, while files not begun wait in m_queue. The ledger holds each
 * file's state, its current temporary name and whether its old target is kept aside, and a failure
 * recorded there stops new files but not begun ones.
 */
#include "upload/RenamesIntoPlace.h"

#include <cstring>
#include <curl/curl.h>

#include "base/Translation.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "net/RenameBatch.h"
#include "upload/ReplacementNames.h"
#include "upload/UploadLedger.h"
#include "upload/UploadReporter.h"

namespace {

// A rename refused at its first half (RNFR): the file cannot be renamed at all.
constexpr std::int64_t kSourceRefused = 1;
// The free name of the probe of whether the server renames files at all.
constexpr const char* kProbeSuffix = "-0";

std::string noRenames(const std::string& path, const std::string& why)
{
    // The second placeholder brings its own space and brackets, so an empty reason leaves no gap:
    // a why of "550 no" gives " (550 no)", an empty one gives nothing.
    return filled(translated("update", "The server does not rename %1%2: with SafeReplace=0 in the site list its files are "
                                      "written in place"),
                  {path, why.empty() ? std::string() : " (" + why + ")"});
}

std::string noRenames(const UploadJob& job, const std::string& why)
{
    return noRenames(job.sentTo, why);
}

// The batch's rename of a file is told apart from that of its old target to the kept name.
std::size_t batchId(std::size_t file, bool kept)
{
    // The lowest bit tells the two renames of a file apart: file 7 has id 14 for the rename over
    // its target and 15 for the one to the kept name. takeBatchAnswers undoes this with / 2 and %
    // 2, so the two places must change together.
    return file * 2 + (kept ? 1 : 0);
}

} // namespace

RenamesIntoPlace::RenamesIntoPlace(UploadLedger& ledger, std::string keepToken, RenameBatch* batch)
    : m_ledger(ledger)
    , m_keepToken(std::move(keepToken))
    , m_batch(batch)
{
    // The set of files is fixed here: one that reaches these states after construction is not
    // picked up by this phase.
    const auto sent = ledger.filesIn({FileState::Sending, FileState::Sent});
    // Counted once and never lowered, so queued() still tells that there was work after the queue
    // has drained.
    m_files = sent.size();
    for (const std::size_t file : sent) {
        const UploadLedger::File& entry = m_ledger.file(file);
        const UploadJob& job = entry.job;
        if (!m_batch) {
            m_queue.push_back(file);
        } else if (!m_keepToken.empty() && !job.isTemplate && entry.target != TargetState::Absent) {
            // Only the first of the file's two renames is handed over. The second is added by
            // renameOver when this one's answer allows it, because the target's name must be free
            // first.
            m_batch->add(batchId(file, true), job.remotePath, keptNameFor(job.remotePath, m_keepToken, job.fileNumber));
            ++m_inBatch;
        } else {
            m_batch->add(batchId(file, false), job.sentTo, job.remotePath);
            ++m_inBatch;
        }
    }
}

bool RenamesIntoPlace::batching() const
{
    return m_batch != nullptr && !m_fellBack;
}

LaneStep RenamesIntoPlace::next(FtpLink& link)
{
    // These steps belong to files already begun, perhaps with their old target moved away, so they
    // run even when the ledger has stopped. An empty step means that the work needed no
    // connection, and the loop tries the next one.
    while (!m_laneWork.empty()) {
        const LaneWork work = std::move(m_laneWork.front());
        m_laneWork.pop_front();
        if (LaneStep step = work(link))
            return step;
    }
    // Unlike the loop above, this one heeds a stop: a file still in the queue has had nothing on
    // the site changed by this phase.
    while (!m_ledger.stopped() && !m_queue.empty()) {
        const std::size_t file = m_queue.front();
        m_queue.pop_front();
        if (LaneStep step = start(file, link))
            return step;
    }
    return {};
}

LaneStep RenamesIntoPlace::start(std::size_t file, FtpLink& link)
{
    const UploadLedger::File& entry = m_ledger.file(file);
    if (!m_keepToken.empty() && !entry.job.isTemplate && entry.target != TargetState::Absent)
        return keepAside(file, link);
    // With m_deleteFirst set, a first rename would only be refused, so the target is removed
    // straight away.
    return m_deleteFirst ? removeTarget(file, link) : rename(file, link, false);
}

void RenamesIntoPlace::takeBatchAnswers()
{
    if (!m_batch)
        return;
    for (const RenameBatch::Answer& answer : m_batch->takeAnswers()) {
        // Every answer lowers the count, even NotSent; a follow-up given to the batch below raises
        // it again. batchBusy() relies on the two staying in balance.
        --m_inBatch;
        const std::size_t file = answer.id / 2;
        const bool kept = answer.id % 2 == 1;
        switch (answer.result) {
        case RenameBatch::Result::Done:
        case RenameBatch::Result::Refused: {
            Outcome outcome;
            outcome.done = answer.result == RenameBatch::Result::Done;
            outcome.sourceRefused = answer.sourceRefused;
            if (!outcome.done)
                outcome.failure = LinkFailure::ftpReply(answer.code, answer.text);
            outcome.text = answer.text;
            // An empty work means that no connection is needed: the file is in place, has failed,
            // or had its second rename added to the batch.
            if (LaneWork work = kept ? afterKeepAside(file, outcome) : afterRename(file, false, outcome))
                m_laneWork.push_back(std::move(work));
            break;
        }
        case RenameBatch::Result::Unknown:
            // The answer was lost, so the rename may or may not have happened. Sending it again
            // blindly could be refused for a file already moved, hence the look at the site first.
            m_laneWork.push_back([this, file, kept](FtpLink& link) { return lookForRename(file, link, kept); });
            break;
        case RenameBatch::Result::NotSent:
            // Begun already where its old target is kept aside: it takes its place whatever
            // happens. Else it is a file not begun.
            if (!kept && m_ledger.file(file).keptAside)
                m_laneWork.push_back([this, file](FtpLink& link) { return rename(file, link, false); });
            else
                m_queue.push_back(file);
            break;
        }
    }
    if (!m_fellBack && m_batch->broken()) {
        // Set before the callback and never cleared: the callback runs once, and renameOver hands
        // out connection work from here on.
        m_fellBack = true;
        if (onOneAtATime)
            onOneAtATime(m_batch->why());
    }
    // After a failure no file begins any more; the files begun go on.
    if (m_ledger.stopped() && !m_dropped) {
        m_dropped = true;
        m_batch->dropQueued();
    }
}

LaneStep RenamesIntoPlace::keepAside(std::size_t file, FtpLink& link)
{
    const UploadJob& job = m_ledger.file(file).job;
    const std::string kept = keptNameFor(job.remotePath, m_keepToken, job.fileNumber);
    LaneStep step;
    step.task = link.beginRename(job.remotePath, kept);
    // The link is captured by reference because the follow-up goes over the same connection; it
    // must outlive the task.
    step.then = [this, file, &link](LinkTask& ended) -> LaneStep {
        const LaneWork work = afterKeepAside(file, {ended.succeeded(), ended.value == kSourceRefused, ended.failure(), ended.text});
        return work ? work(link) : LaneStep();
    };
    return step;
}

RenamesIntoPlace::LaneWork RenamesIntoPlace::afterKeepAside(std::size_t file, const Outcome& outcome)
{
    UploadLedger::File& entry = m_ledger.file(file);
    if (outcome.done) {
        // Must be set before the next rename is arranged: afterRename reads it to decide on
        // putting the old file back, and a NotSent answer reads it to know that the file has
        // begun.
        entry.keptAside = true;
        return renameOver(file);
    }
    // A target that the survey could not see and the server does not have: a new file.
    if (entry.target == TargetState::Unknown && outcome.sourceRefused)
        return renameOver(file);
    // Whether the server renames at all, or refuses only this name (which it would refuse
    // written in place too): a name of ours renamed beside itself and back tells.
    return [this, file, outcome](FtpLink& link) { return probeName(file, link, outcome); };
}

// Both outcomes of this probe end in a failure; it only chooses the message. The failure recorded
// is the first refusal, passed in as refused, not that of the probe's own renames.
LaneStep RenamesIntoPlace::probeName(std::size_t file, FtpLink& link, const Outcome& refused)
{
    const UploadJob& job = m_ledger.file(file).job;
    LaneStep step;
    step.task = link.beginRename(job.sentTo, job.sentTo + kProbeSuffix);
    step.then = [this, file, &link, refused](LinkTask& ended) -> LaneStep {
        UploadJob& job = m_ledger.file(file).job;
        if (!ended.succeeded()) {
            // A server that renames nothing: the site keeps its old files.
            m_ledger.fail(refused.failure, noRenames(job.remotePath, refused.text));
            return {};
        }
        // The job follows the file as soon as the server has moved it: a name ending in "-3" now
        // ends in "-3-0". If the way back fails, sentTo still names the file where it lies.
        job.sentTo += kProbeSuffix;
        LaneStep back;
        back.task = link.beginRename(job.sentTo, job.sentTo.substr(0, job.sentTo.size() - std::strlen(kProbeSuffix)));
        back.then = [this, file, refused](LinkTask& returned) -> LaneStep {
            UploadJob& job = m_ledger.file(file).job;
            if (returned.succeeded())
                job.sentTo.resize(job.sentTo.size() - std::strlen(kProbeSuffix));
            m_ledger.fail(refused.failure,
                          filled(translated("update", "The server renames files but refuses to rename %1%2: the host "
                                                      "must allow changes to that file"),
                                 {job.remotePath, refused.text.empty() ? std::string() : " (" + refused.text + ")"}));
            return {};
        };
        return back;
    };
    return step;
}

RenamesIntoPlace::LaneWork RenamesIntoPlace::renameOver(std::size_t file)
{
    // The empty work returned after adding to the batch is no failure: the answer comes later
    // through takeBatchAnswers.
    if (!batching())
        return [this, file](FtpLink& link) { return rename(file, link, false); };
    // Ahead of the old targets still to be kept aside: a target is gone for as short a time as can be.
    const UploadJob& job = m_ledger.file(file).job;
    m_batch->add(batchId(file, false), job.sentTo, job.remotePath, true);
    ++m_inBatch;
    return {};
}

LaneStep RenamesIntoPlace::putBack(std::size_t file, FtpLink& link, LinkFailure failure, std::string why)
{
    const UploadJob& job = m_ledger.file(file).job;
    LaneStep step;
    // Built from the same path, token and number as in keepAside, so it gives the same kept name;
    // none of the three may change in between.
    step.task = link.beginRename(keptNameFor(job.remotePath, m_keepToken, job.fileNumber), job.remotePath);
    step.then = [this, file, failure = std::move(failure), why = std::move(why)](LinkTask& ended) -> LaneStep {
        // Where the old file does not go back, the flag stays set, so the ledger still tells that
        // it lies under its kept name. The upload fails either way, with the refusal of the new
        // file's rename as the reason.
        if (ended.succeeded())
            m_ledger.file(file).keptAside = false;
        m_ledger.fail(failure, why);
        return {};
    };
    return step;
}

LaneStep RenamesIntoPlace::rename(std::size_t file, FtpLink& link, bool refusedOnce)
{
    const UploadJob& job = m_ledger.file(file).job;
    LaneStep step;
    step.task = link.beginRename(job.sentTo, job.remotePath);
    step.then = [this, file, &link, refusedOnce](LinkTask& ended) -> LaneStep {
        const LaneWork work =
            afterRename(file, refusedOnce, {ended.succeeded(), ended.value == kSourceRefused, ended.failure(), ended.text});
        return work ? work(link) : LaneStep();
    };
    return step;
}

// The order of the checks matters. A kept-aside file comes first, since with its target gone
// neither a probe nor a deletion could help. refusedOnce ends the chain: refused, probed, target
// removed, refused again, then failure, never a second round.
RenamesIntoPlace::LaneWork RenamesIntoPlace::afterRename(std::size_t file, bool refusedOnce, const Outcome& outcome)
{
    const UploadJob& job = m_ledger.file(file).job;
    if (outcome.done) {
        m_ledger.file(file).state = FileState::InPlace;
        return {};
    }
    if (m_ledger.file(file).keptAside) // the target is gone: the server renames nothing
        return [this, file, outcome](FtpLink& link) {
            return putBack(file, link, outcome.failure, noRenames(m_ledger.file(file).job, outcome.text));
        };
    // Reached when this rename was sent before another file's probe turned m_deleteFirst on; the
    // probe need not be repeated.
    if (!refusedOnce && m_deleteFirst)
        return [this, file](FtpLink& link) { return removeTarget(file, link); };
    // Perhaps a server that will not rename over an existing file.
    if (!refusedOnce && !outcome.sourceRefused)
        return [this, file](FtpLink& link) { return probe(file, link); };
    // On a first refusal only one at RNFR gets this far, and it is reported as a server that does
    // not rename.
    if (!refusedOnce)
        m_ledger.fail(outcome.failure, noRenames(job, outcome.text));
    else
        m_ledger.fail(outcome.failure,
                      filled(translated("update", "Cannot rename %1 to %2%3"),
                             {job.sentTo, job.remotePath, outcome.text.empty() ? std::string() : ": " + outcome.text}));
    return {};
}

LaneStep RenamesIntoPlace::lookForRename(std::size_t file, FtpLink& link, bool kept)
{
    const UploadJob& job = m_ledger.file(file).job;
    const std::string from = kept ? job.remotePath : job.sentTo;
    const std::string to = kept ? keptNameFor(job.remotePath, m_keepToken, job.fileNumber) : job.remotePath;
    // Captures both names by value, because it is called from continuations that run after this
    // method has returned.
    const auto unknown = [this, from, to](const LinkFailure& failure) {
        // When both lookups were answered but neither name was found, there is no link failure to
        // pass on, so a curl error stands in to give the ledger a real one.
        m_ledger.fail(failure.failed() ? failure : LinkFailure::curl(CURLE_QUOTE_ERROR),
                      filled(translated("update", "Cannot tell whether %1 was renamed to %2"), {from, to}));
    };
    LaneStep step;
    // A temporary name the size check's listing showed is gone where a listing no longer shows it.
    step.task = link.beginExists(from, !kept && m_ledger.file(file).listed);
    step.then = [this, file, &link, kept, to, unknown](LinkTask& ended) -> LaneStep {
        if (!ended.succeeded()) {
            unknown(ended.failure());
            return {};
        }
        // The old name is looked for first: while it exists the rename did not take place, and the
        // new name need not be asked for.
        if (ended.value > 0) {
            // Not renamed. After a failure only a file whose old target is kept aside goes on.
            if (m_ledger.stopped() && !m_ledger.file(file).keptAside)
                return {};
            return kept ? keepAside(file, link) : rename(file, link, false);
        }
        LaneStep look;
        look.task = link.beginExists(to);
        look.then = [this, file, &link, kept, unknown](LinkTask& found) -> LaneStep {
            UploadLedger::File& entry = m_ledger.file(file);
            if (found.succeeded() && found.value > 0) {
                if (!kept) {
                    entry.state = FileState::InPlace;
                    return {};
                }
                entry.keptAside = true;
                // The target is now known to be kept aside, so the file goes on even if the ledger
                // has stopped.
                return rename(file, link, false);
            }
            // Neither name: where the survey could not see the target, there was none to keep.
            if (found.succeeded() && kept && entry.target == TargetState::Unknown)
                return rename(file, link, false);
            unknown(found.failure());
            return {};
        };
        return look;
    };
    return step;
}

LaneStep RenamesIntoPlace::removeTarget(std::size_t file, FtpLink& link)
{
    LaneStep step;
    step.task = link.beginRemove(m_ledger.file(file).job.remotePath);
    // The removal's result is ignored, since the target may not exist; the rename that follows
    // decides. Passing true makes a refusal final, without another probe.
    step.then = [this, file, &link](LinkTask&) { return rename(file, link, true); };
    return step;
}

LaneStep RenamesIntoPlace::probe(std::size_t file, FtpLink& link)
{
    const UploadJob& job = m_ledger.file(file).job;
    LaneStep step;
    step.task = link.beginRename(job.sentTo, job.sentTo + kProbeSuffix);
    step.then = [this, file, &link](LinkTask& ended) -> LaneStep {
        UploadJob& job = m_ledger.file(file).job;
        // Nothing has been deleted yet, so on this failure the old target is still under its own
        // name.
        if (!ended.succeeded()) {
            m_ledger.fail(ended.failure(), noRenames(job, ended.text));
            return {};
        }
        job.sentTo += kProbeSuffix;
        return probeBack(file, link);
    };
    return step;
}

LaneStep RenamesIntoPlace::probeBack(std::size_t file, FtpLink& link)
{
    const UploadJob& job = m_ledger.file(file).job;
    LaneStep step;
    step.task = link.beginRename(job.sentTo, job.sentTo.substr(0, job.sentTo.size() - std::strlen(kProbeSuffix)));
    step.then = [this, file, &link](LinkTask& ended) -> LaneStep {
        UploadJob& job = m_ledger.file(file).job;
        // The suffix stays on sentTo here, because the file still has the probe's name on the
        // site.
        if (!ended.succeeded()) {
            m_ledger.fail(ended.failure(), noRenames(job, ended.text));
            return {};
        }
        // The server renames files, only not over an existing one: the target goes first, from
        // now on for every file of the site.
        job.sentTo.resize(job.sentTo.size() - std::strlen(kProbeSuffix));
        // Files on several connections may be probing at once; the check keeps the log line to
        // one, while each of them goes on to remove its own target.
        if (!m_deleteFirst) {
            m_deleteFirst = true;
            m_ledger.reporter().logLine(translated("update", "The server does not rename a file over an existing one: "
                                                             "each old file is deleted just before its new one takes "
                                                             "its name."));
        }
        return removeTarget(file, link);
    };
    return step;
}
