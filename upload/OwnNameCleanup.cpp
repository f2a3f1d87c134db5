/*
 * Queues the files that the ledger has as Sending or Sent when it is constructed, and removes
 * their temporary names. A failed removal leads to a size query as the next step, and a file
 * becomes Removed only when one of the two shows it gone.
 */
#include "upload/OwnNameCleanup.h"

#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/UploadLedger.h"

OwnNameCleanup::OwnNameCleanup(UploadLedger& ledger)
    : m_ledger(ledger)
{
    const auto left = ledger.filesIn({FileState::Sending, FileState::Sent});
    m_queue.assign(left.begin(), left.end());
}

LaneStep OwnNameCleanup::next(FtpLink& link)
{
    if (m_queue.empty())
        return {};
    const std::size_t file = m_queue.front();
    m_queue.pop_front();
    LaneStep step;
    step.task = link.beginRemove(m_ledger.file(file).job.sentTo);
    step.then = [this, file, &link](LinkTask& ended) -> LaneStep {
        if (ended.succeeded()) {
            m_ledger.file(file).state = FileState::Removed; // nothing of it is left on the site
            return {};
        }
        return lookFor(file, link);
    };
    return step;
}

LaneStep OwnNameCleanup::lookFor(std::size_t file, FtpLink& link)
{
    LaneStep step;
    step.task = link.beginSize(m_ledger.file(file).job.sentTo);
    step.then = [this, file](LinkTask& ended) -> LaneStep {
        // A size, or another failure, proves nothing gone: the state stays as it was.
        if (ended.failure().noSuchFile())
            m_ledger.file(file).state = FileState::Removed;
        return {};
    };
    return step;
}
