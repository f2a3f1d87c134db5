#include "upload/RenamesIntoPlace.h"

#include <cstring>

#include "base/Translation.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/ReplacementNames.h"
#include "upload/UploadLedger.h"
#include "upload/UploadReporter.h"

namespace {

// A rename refused at its first half (RNFR): the file cannot be renamed at all.
constexpr std::int64_t kSourceRefused = 1;
// The free name of the probe of whether the server renames files at all.
constexpr const char* kProbeSuffix = "-0";

std::string noRenames(const std::string& path, const std::string& why)
{
    return filled(translated("update", "The server does not rename %1%2: with SafeReplace=0 in the site list its files are "
                                      "written in place"),
                  {path, why.empty() ? std::string() : " (" + why + ")"});
}

std::string noRenames(const UploadJob& job, const std::string& why)
{
    return noRenames(job.sentTo, why);
}

} // namespace

RenamesIntoPlace::RenamesIntoPlace(UploadLedger& ledger, std::string keepToken)
    : m_ledger(ledger)
    , m_keepToken(std::move(keepToken))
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
    const UploadLedger::File& entry = m_ledger.file(file);
    if (!m_keepToken.empty() && !entry.job.isTemplate && entry.target != TargetState::Absent)
        return keepAside(file, link);
    return m_deleteFirst ? removeTarget(file, link) : rename(file, link, false);
}

LaneStep RenamesIntoPlace::keepAside(std::size_t file, FtpLink& link)
{
    const UploadJob& job = m_ledger.file(file).job;
    const std::string kept = keptNameFor(job.remotePath, m_keepToken, job.fileNumber);
    LaneStep step;
    step.task = link.beginRename(job.remotePath, kept);
    step.then = [this, file, &link, kept](LinkTask& ended) -> LaneStep {
        UploadLedger::File& entry = m_ledger.file(file);
        if (ended.succeeded()) {
            entry.keptAside = true;
            return rename(file, link, false);
        }
        // A target that the survey could not see and the server does not have: a new file.
        if (entry.target == TargetState::Unknown && ended.value == kSourceRefused)
            return rename(file, link, false);
        // The first rename of the site is as good a probe as any: a server that refuses it
        // renames nothing, and the site keeps its old files.
        m_ledger.fail(ended.failure(), noRenames(entry.job.remotePath, ended.text));
        return {};
    };
    return step;
}

LaneStep RenamesIntoPlace::putBack(std::size_t file, FtpLink& link, LinkFailure failure, std::string why)
{
    const UploadJob& job = m_ledger.file(file).job;
    LaneStep step;
    step.task = link.beginRename(keptNameFor(job.remotePath, m_keepToken, job.fileNumber), job.remotePath);
    step.then = [this, file, failure = std::move(failure), why = std::move(why)](LinkTask& ended) -> LaneStep {
        if (ended.succeeded())
            m_ledger.file(file).keptAside = false;
        m_ledger.fail(failure, why);
        return {};
    };
    return step;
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
        if (m_ledger.file(file).keptAside) // the target is gone: the server renames nothing
            return putBack(file, link, ended.failure(), noRenames(job, ended.text));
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
