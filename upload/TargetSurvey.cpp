/*
 * Queues, when constructed, the sent files whose target is still unsettled, then gives each asking
 * link one size query until the queue is empty or the ledger stops. The ledger's Sent states and
 * the size check's findings must therefore be in place before construction.
 */
#include "upload/TargetSurvey.h"

#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/UploadLedger.h"

TargetSurvey::TargetSurvey(UploadLedger& ledger)
    : m_ledger(ledger)
{
    for (const std::size_t file : ledger.filesIn({FileState::Sent})) {
        // A target the size check's listing named is known to be there already.
        if (!ledger.file(file).job.isTemplate && ledger.file(file).target != TargetState::Present)
            m_queue.push_back(file);
    }
}

LaneStep TargetSurvey::next(FtpLink& link)
{
    if (m_ledger.stopped() || m_queue.empty())
        return {};
    const std::size_t file = m_queue.front();
    m_queue.pop_front();
    LaneStep step;
    step.task = link.beginSize(m_ledger.file(file).job.remotePath);
    step.then = [this, file](LinkTask& ended) {
        TargetState& target = m_ledger.file(file).target;
        if (ended.succeeded())
            target = TargetState::Present;
        else if (ended.failure().noSuchFile())
            target = TargetState::Absent;
        return LaneStep();
    };
    return step;
}
