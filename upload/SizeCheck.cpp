#include "upload/SizeCheck.h"

#include <algorithm>

#include "base/Translation.h"
#include "net/FolderEntries.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/UploadLedger.h"

namespace {

std::string folderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

std::string sizesSent(const UploadJob& job)
{
    if (job.noCrBytes != job.sentBytes)
        return filled(translated("update", "%1 (or %2 with CR LF line ends, or %3 without any CR)"),
                      {std::to_string(job.sentBytes), std::to_string(job.crlfBytes), std::to_string(job.noCrBytes)});
    if (job.crlfBytes == job.sentBytes)
        return std::to_string(job.sentBytes);
    return filled(translated("update", "%1 (or %2 with CR LF line ends)"),
                  {std::to_string(job.sentBytes), std::to_string(job.crlfBytes)});
}

} // namespace

SizeCheck::SizeCheck(UploadLedger& ledger, bool folderEntries, std::map<std::string, std::string>* listings)
    : m_ledger(ledger)
    , m_folderEntries(folderEntries)
    , m_listings(listings)
{
    const auto sent = ledger.filesIn({FileState::Sending, FileState::Sent});
    m_queue.assign(sent.begin(), sent.end());
}

LaneStep SizeCheck::next(FtpLink& link)
{
    if (m_ledger.stopped())
        return {};
    // Not a file whose folder is being listed: the listing will tell its size.
    const auto waiting = std::find_if(m_queue.begin(), m_queue.end(), [this](std::size_t file) {
        return m_listed[folderOf(m_ledger.file(file).job.sentTo)] != Listed::Now;
    });
    if (waiting == m_queue.end())
        return {};
    const std::size_t file = *waiting;
    m_queue.erase(waiting);
    const std::string folder = folderOf(m_ledger.file(file).job.sentTo);
    Listed& listed = m_listed[folder];
    if (listed != Listed::No)
        return askSize(file, link);
    listed = Listed::Now;
    LaneStep step;
    step.task = m_folderEntries ? link.beginFolderEntries(folder) : link.beginListing(folder);
    step.then = [this, file, &link, folder](LinkTask& ended) -> LaneStep {
        if (m_ledger.listingOverBounds(ended, folder)) {
            m_listed[folder] = Listed::Yes; // no other file of the folder waits for it
            return {};
        }
        return takeListing(file, link, ended.succeeded() ? &ended.text : nullptr);
    };
    return step;
}

LaneStep SizeCheck::askSize(std::size_t file, FtpLink& link)
{
    LaneStep step;
    step.task = link.beginSize(m_ledger.file(file).job.sentTo);
    step.then = [this, file](LinkTask& ended) -> LaneStep {
        if (ended.succeeded())
            judge(file, ended.value);
        else
            m_ledger.fail(ended.failure(), filled(translated("update", "The server gives no size of %1 as uploaded"),
                                                  {m_ledger.file(file).job.remotePath}));
        return {};
    };
    return step;
}

LaneStep SizeCheck::takeListing(std::size_t file, FtpLink& link, const std::string* listing)
{
    const std::string folder = folderOf(m_ledger.file(file).job.sentTo);
    m_listed[folder] = Listed::Yes;
    const std::string text = listing != nullptr ? *listing : std::string();
    if (m_listings != nullptr && !text.empty())
        (*m_listings)[folder] = text;
    const FolderEntries entries = m_folderEntries ? link.folderEntriesIn(text) : longListingEntries(text);
    if (listing != nullptr)
        surveyTargets(folder, entryNamesIn(text));
    // The size the listing gives for a file of the folder, -1 for none; with sizes and times,
    // the file keeps its entry for the manifest.
    const auto listedSize = [&](std::size_t other) {
        UploadJob& job = m_ledger.file(other).job;
        const auto found = folderOf(job.sentTo) == folder ? entries.find(job.sentTo.substr(folder.size()))
                                                          : entries.end();
        if (found == entries.end())
            return std::int64_t(-1);
        m_ledger.file(other).listed = true;
        if (m_folderEntries)
            job.held = found->second;
        job.heldSize = found->second.size;
        return found->second.size;
    };
    // What the listing gives of each target it names: the size a kept copy of it will have
    // (upload/ReleaseKeeping.h). Whether a target is there at all, surveyTargets says.
    for (const std::size_t other : m_ledger.filesIn({FileState::Sending, FileState::Sent})) {
        UploadLedger::File& entry = m_ledger.file(other);
        const auto target = folderOf(entry.job.remotePath) == folder
            ? entries.find(entry.job.remotePath.substr(folder.size()))
            : entries.end();
        if (!entry.job.isTemplate && target != entries.end())
            entry.job.target = target->second;
    }
    // The folder's other files: those the listing names are checked now, the rest by a size each.
    for (auto it = m_queue.begin(); it != m_queue.end() && !m_ledger.stopped();) {
        const std::int64_t held = listedSize(*it);
        if (held < 0) {
            ++it;
            continue;
        }
        const std::size_t other = *it;
        it = m_queue.erase(it);
        judge(other, held);
    }
    const std::int64_t held = listedSize(file);
    if (held >= 0) {
        judge(file, held);
        return {};
    }
    return askSize(file, link);
}

void SizeCheck::surveyTargets(const std::string& folder, const std::set<std::string>& names)
{
    // A target the listing names is on the site, and one it would have named is not: the survey
    // before the renames need not ask for either (upload/TargetSurvey.h). A listing may leave out
    // names starting with a dot: one that shows the file's own temporary name (".htupormiva-...")
    // in the folder hides none of that kind, else the target is still asked.
    for (const std::size_t other : m_ledger.filesIn({FileState::Sending, FileState::Sent})) {
        UploadLedger::File& entry = m_ledger.file(other);
        if (entry.job.isTemplate || folderOf(entry.job.remotePath) != folder)
            continue;
        const std::string name = entry.job.remotePath.substr(folder.size());
        const bool ownShown = entry.job.sentTo != entry.job.remotePath && folderOf(entry.job.sentTo) == folder
            && names.count(entry.job.sentTo.substr(folder.size())) != 0;
        if (names.count(name) != 0)
            entry.target = TargetState::Present;
        else if (listingProvesAbsence(names, m_folderEntries, name) || (ownShown && name.rfind(".ht", 0) == 0))
            entry.target = TargetState::Absent;
    }
}

void SizeCheck::judge(std::size_t file, std::int64_t held)
{
    UploadJob& job = m_ledger.file(file).job;
    job.heldSize = held;
    // A server's ASCII mode may store a text's line ends as LF or CR LF, and may drop even a CR
    // that ends no line; any other size is a file that did not arrive whole.
    const auto size = static_cast<std::uint64_t>(held);
    if (size != job.sentBytes && size != job.crlfBytes && size != job.noCrBytes)
        m_ledger.failOurs(UploadProblem::SizeDiffers,
                          filled(translated("update", "The server holds %1 bytes of %2 where %3 were sent"),
                                 {std::to_string(held), job.remotePath, sizesSent(job)}));
}
