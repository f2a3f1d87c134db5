/*
 * Gives out one removal per call of next until the names run out or the upload stops, and tallies
 * each result as its task ends.
 */
#include "upload/LeftoverRemoval.h"

#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/UploadLedger.h"

LeftoverRemoval::LeftoverRemoval(UploadLedger& ledger, const std::vector<std::string>& names, bool whatever)
    : m_ledger(ledger)
    , m_names(names.begin(), names.end())
    , m_whatever(whatever)
{
}

LaneStep LeftoverRemoval::next(FtpLink& link)
{
    if ((m_ledger.stopped() && !m_whatever) || m_names.empty()) {
        // Names still queued at a stop are not gone; an earlier failure stays recorded.
        m_outcome.allGone = m_outcome.allGone && m_names.empty();
        return {};
    }
    LaneStep step;
    step.task = link.beginRemove(m_names.front());
    // Taken off before the result is known: no name is tried twice.
    m_names.pop_front();
    step.then = [this](LinkTask& ended) {
        const LinkFailure& failure = ended.failure();
        if (ended.succeeded())
            ++m_outcome.removed;
        else if (failure.source != LinkFailure::Source::FtpReply && !failure.noSuchFile())
            m_outcome.allGone = false;
        return LaneStep();
    };
    return step;
}
