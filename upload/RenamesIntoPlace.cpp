#include "upload/RenamesIntoPlace.h"

#include <cstring>

#include "base/Translation.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/UploadLedger.h"
#include "upload/UploadReporter.h"

namespace {

// A rename refused at its first half (RNFR): the file cannot be renamed at all.
constexpr std::int64_t kSourceRefused = 1;
// The free name of the probe of whether the server renames files at all.
constexpr const char* kProbeSuffix = "-0";

std::string noRenames(const UploadJob& job, const std::string& why)
{
    return filled(translated("update", "The server does not rename %1%2: with SafeReplace=0 in the site list its files are "
                                      "written in place"),
                  {job.sentTo, why.empty() ? std::string() : " (" + why + ")"});
}

} // namespace

RenamesIntoPlace::RenamesIntoPlace(UploadLedger& ledger)
    : m_ledger(ledger)
{
    const auto sent = ledger.filesIn({FileState::Sending, FileState::Sent});
    m_queue.assign(sent.begin(), sent.end());
}

LaneStep RenamesIntoPlace::next(FtpLink& link)
{
    if (m_ledger.stopped() || m_queue.empty())
        return {};
    const std::size_t file = m_queue.front();
    m_queue.pop_front();
    return m_deleteFirst ? removeTarget(file, link) : rename(file, link, false);
}

LaneStep RenamesIntoPlace::rename(std::size_t file, FtpLink& link, bool refusedOnce)
{
    const UploadJob& job = m_ledger.file(file).job;
    LaneStep step;
    step.task = link.beginRename(job.sentTo, job.remotePath);
    step.then = [this, file, &link, refusedOnce](LinkTask& ended) -> LaneStep {
        const UploadJob& job = m_ledger.file(file).job;
        if (ended.succeeded()) {
            m_ledger.file(file).state = FileState::InPlace;
            return {};
        }
        if (!refusedOnce && m_deleteFirst)
            return removeTarget(file, link);
        // Perhaps a server that will not rename over an existing file.
        if (!refusedOnce && ended.value != kSourceRefused)
            return probe(file, link);
        if (!refusedOnce)
            m_ledger.fail(ended.failure(), noRenames(job, ended.text));
        else
            m_ledger.fail(ended.failure(),
                          filled(translated("update", "Cannot rename %1 to %2%3"),
                                 {job.sentTo, job.remotePath, ended.text.empty() ? std::string() : ": " + ended.text}));
        return {};
    };
    return step;
}

LaneStep RenamesIntoPlace::removeTarget(std::size_t file, FtpLink& link)
{
    LaneStep step;
    step.task = link.beginRemove(m_ledger.file(file).job.remotePath);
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
        if (!ended.succeeded()) {
            m_ledger.fail(ended.failure(), noRenames(job, ended.text));
            return {};
        }
        // The server renames files, only not over an existing one: the target goes first, from
        // now on for every file of the site.
        job.sentTo.resize(job.sentTo.size() - std::strlen(kProbeSuffix));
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
