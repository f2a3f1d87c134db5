/*
 * Lists one folder for each call of next and gathers the parsed entries by folder until takeListed
 * moves them out.
 */
#include "upload/FolderSurvey.h"

#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/UploadLedger.h"

FolderSurvey::FolderSurvey(UploadLedger& ledger, const std::vector<std::string>& folders)
    : m_ledger(ledger)
    , m_unlisted(folders.begin(), folders.end())
{
}

LaneStep FolderSurvey::next(FtpLink& link)
{
    if (m_ledger.stopped() || m_unlisted.empty())
        return {};
    const std::string folder = m_unlisted.front();
    m_unlisted.pop_front();
    LaneStep step;
    step.task = link.beginFolderEntries(folder);
    step.then = [this, folder, &link](LinkTask& ended) {
        // The bounds are checked for a failed listing too; a folder that fails either test gets no
        // entry.
        if (!m_ledger.listingOverBounds(ended, folder) && ended.succeeded())
            m_listed[folder] = link.folderEntriesIn(ended.text);
        return LaneStep();
    };
    return step;
}
