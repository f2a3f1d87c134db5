#include "upload/FileUploads.h"

#include <algorithm>
#include <optional>

#include "base/Translation.h"
#include "net/EntryPresence.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/UploadLedger.h"
#include "upload/UploadReporter.h"

FileUploads::FileUploads(UploadLedger& ledger)
    : m_ledger(ledger)
{
}

void FileUploads::add(std::size_t file)
{
    m_waitingBytes += m_ledger.file(file).job.bytes;
    m_queue.push_back(file);
}

bool FileUploads::preparing() const
{
    const auto& files = m_ledger.files();
    return std::any_of(files.begin(), files.end(),
                       [](const UploadLedger::File& file) { return file.state == FileState::Preparing; });
}

LaneStep FileUploads::next(FtpLink& link)
{
    // A file done with at once (a template the listings name) leaves the connection free: the
    // next file takes it, since an empty step tells the pool there is nothing more to start.
    while (!m_ledger.stopped() && !m_queue.empty() && !preparing()) {
        // A connection keeps its mode where the queue has a file of that mode: FTP sends TYPE
        // only when a transfer's mode differs from the connection's last one, a round trip each
        // time. Each file still makes its own folders first, so any order of the files is as safe.
        auto pick = m_queue.begin();
        if (const std::optional<bool> binary = link.binaryMode()) {
            const auto same = std::find_if(m_queue.begin(), m_queue.end(), [&](std::size_t queued) {
                return m_ledger.file(queued).job.binary == *binary;
            });
            if (same != m_queue.end())
                pick = same;
        }
        const std::size_t file = *pick;
        m_queue.erase(pick);
        m_waitingBytes -= m_ledger.file(file).job.bytes;
        m_ledger.file(file).state = FileState::Preparing;
        if (LaneStep step = makeFolders(file, link, 0))
            return step;
    }
    return {};
}

LaneStep FileUploads::makeFolders(std::size_t file, FtpLink& link, std::size_t folder)
{
    if (m_ledger.stopped()) {
        release(file);
        return {};
    }
    const UploadJob& job = m_ledger.file(file).job;
    for (; folder < job.folders.size(); ++folder) {
        if (m_ledger.foldersAsked().insert(job.folders[folder]).second) {
            LaneStep step;
            step.task = link.beginMakeDir(job.folders[folder]); // an existing folder refuses harmlessly
            step.then = [this, file, &link, folder](LinkTask&) { return makeFolders(file, link, folder + 1); };
            return step;
        }
    }
    return job.isTemplate ? lookForTemplate(file, link) : send(file, link);
}

LaneStep FileUploads::lookForTemplate(std::size_t file, FtpLink& link)
{
    const std::string& path = m_ledger.file(file).job.remotePath;
    // A listing of its folder that names it answers at once; one that does not is asked again,
    // since a listing names regular files only.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (m_siteFolders != nullptr) {
        const auto listed = m_siteFolders->find(folder);
        if (listed != m_siteFolders->end() && listed->second.count(path.substr(folder.size())) != 0) {
            keepTemplate(file);
            return {};
        }
    }
    LaneStep step;
    step.task = link.beginExists(path);
    step.then = [this, file, &link](LinkTask& ended) -> LaneStep {
        // A server that gives no reliable answer may well hold the owner's own template: it is
        // kept, never replaced by the stock one.
        const EntryPresence presence = presenceOf(ended);
        if (presence == EntryPresence::Unknown && onDoubt)
            onDoubt(m_ledger.file(file).job.remotePath);
        if (presence == EntryPresence::Absent)
            return send(file, link);
        keepTemplate(file);
        return {};
    };
    return step;
}

void FileUploads::keepTemplate(std::size_t file)
{
    UploadReporter& reporter = m_ledger.reporter();
    reporter.setOperation(filled(translated("update", "Skipping %1"), {m_ledger.file(file).job.remotePath}));
    if (reporter.cancelRequested())
        m_ledger.failOurs(UploadProblem::Canceled);
    release(file);
}

LaneStep FileUploads::send(std::size_t file, FtpLink& link)
{
    if (m_ledger.stopped()) {
        release(file);
        return {};
    }
    const UploadJob& job = m_ledger.file(file).job;
    UploadReporter& reporter = m_ledger.reporter();
    reporter.showFileCount(job.fileNumber, job.fileCount);
    reporter.setOperation(filled(translated("update", "Uploading %1 => %2"), {job.nameInCabinet, job.remotePath}) + " ");
    // setOperation let pending input run: a Cancel pressed now lands here.
    if (reporter.cancelRequested())
        m_ledger.failOurs(UploadProblem::Canceled);
    else if (job.nameless)
        m_ledger.failOurs(UploadProblem::NameInvalid);
    if (m_ledger.stopped()) {
        release(file);
        return {};
    }
    m_ledger.file(file).state = FileState::Sending;
    LaneStep step;
    step.task = link.beginUpload(job.localPath, job.sentTo, job.binary, m_ledger.ownNames());
    step.sending = true;
    step.bytes = job.sentBytes;
    step.then = [this, file](LinkTask& ended) -> LaneStep {
        // A Cancel's own doing when Cancel is set (see UploadLedger::fail). Else the file and the
        // server's words say why.
        if (!ended.succeeded())
            m_ledger.fail(ended.failure(),
                          ended.text.empty() ? std::string()
                                             : filled(translated("update", "Cannot send %1: %2"),
                                                      {m_ledger.file(file).job.remotePath, ended.text}));
        else
            m_ledger.file(file).state = m_ledger.ownNames() ? FileState::Sent : FileState::InPlace;
        release(file);
        return {};
    };
    return step;
}

void FileUploads::release(std::size_t file)
{
    UploadLedger::File& entry = m_ledger.file(file);
    if (entry.state == FileState::Preparing || entry.state == FileState::Queued)
        entry.state = FileState::NotSent;
    m_ledger.removeLocalCopy(file);
}
