/*
 * Hands out one stat for each call of next and keeps a time only when the server gives it to the
 * second.
 */
#include "upload/FileTimes.h"

#include "net/FolderEntries.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/UploadLedger.h"

FileTimes::FileTimes(UploadLedger& ledger, const std::vector<std::string>& paths)
    : m_ledger(ledger)
    , m_unstated(paths.begin(), paths.end())
{
}

LaneStep FileTimes::next(FtpLink& link)
{
    if (m_ledger.stopped() || m_unstated.empty())
        return {};
    const std::string path = m_unstated.front();
    m_unstated.pop_front();
    LaneStep step;
    step.task = link.beginFileTime(path);
    // The lambda holds its own copy of the path, which has left the queue.
    step.then = [this, path](LinkTask& ended) {
        if (ended.succeeded() && isExactTime(ended.text))
            m_times[path] = ended.text;
        return LaneStep();
    };
    return step;
}
