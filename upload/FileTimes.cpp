/*
 * Asks the server for one file's time per step, then writes the answers back into folder listings.
 * FileTimes hands each free connection the next path and gathers the exact times by path;
 * takeStatTimes picks the listed files whose times are inexact, has the pool ask for those, and
 * overwrites their entries.
 */
#include "upload/FileTimes.h"

#include "net/FolderEntries.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/UploadLedger.h"
#include "upload/UploadPool.h"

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
    // Taken off before the task ends, so another connection gets a different path and a failed one
    // is not asked again.
    m_unstated.pop_front();
    LaneStep step;
    step.task = link.beginFileTime(path);
    step.then = [this, path](LinkTask& ended) {
        if (ended.succeeded() && isExactTime(ended.text))
            m_times[path] = ended.text;
        return LaneStep();
    };
    return step;
}

namespace {

// The listing's entry of the file at path; null where its folder's listing does not name it.
RemoteEntry* listedEntry(std::map<std::string, FolderEntries>& folders, const std::string& path)
{
    // The slash stays with the folder, as the map's keys need: "/album/a.jpg" gives "/album/" and
    // "a.jpg".
    const std::size_t slash = path.rfind('/') + 1;
    const auto folder = folders.find(path.substr(0, slash));
    if (folder == folders.end())
        return nullptr;
    const auto entry = folder->second.find(path.substr(slash));
    return entry == folder->second.end() ? nullptr : &entry->second;
}

} // namespace

void takeStatTimes(UploadPool& pool, std::map<std::string, FolderEntries>& folders,
                   const std::vector<std::string>& paths)
{
    std::vector<std::string> coarse;
    for (const std::string& path : paths) {
        if (const RemoteEntry* entry = listedEntry(folders, path); entry != nullptr && !isExactTime(entry->time))
            coarse.push_back(path);
    }
    if (coarse.empty())
        return;
    const std::map<std::string, std::string> times = pool.fileTimes(coarse);
    for (const std::string& path : coarse) {
        const auto found = times.find(path);
        // Not null: coarse holds only paths that listedEntry found above. A missing answer clears
        // the coarse time.
        listedEntry(folders, path)->time = found != times.end() ? found->second : std::string();
    }
}
