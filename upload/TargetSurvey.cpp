#include "upload/TargetSurvey.h"

#include "net/EntryPresence.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/UploadLedger.h"

TargetSurvey::TargetSurvey(UploadLedger& ledger)
    : m_ledger(ledger)
{
    for (const std::size_t file : ledger.filesIn({FileState::Sent})) {
        // A target the size check's listing named, or would have named, is known already.
        if (!ledger.file(file).job.isTemplate && ledger.file(file).target == TargetState::Unknown)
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
    step.task = link.beginExists(m_ledger.file(file).job.remotePath);
    step.then = [this, file](LinkTask& ended) {
        // A refusal proves nothing (net/EntryPresence.h): the target stays unknown.
        const EntryPresence presence = presenceOf(ended);
        if (presence != EntryPresence::Unknown)
            m_ledger.file(file).target = presence == EntryPresence::Present ? TargetState::Present : TargetState::Absent;
        return LaneStep();
    };
    return step;
}
