#include "upload/UploadPool.h"

#include <algorithm>
#include <chrono>

#include "base/Translation.h"
#include "net/FtpLink.h"
#include "net/RenameBatch.h"
#include "upload/FileTimes.h"
#include "upload/FolderSurvey.h"
#include "upload/LeftoverRemoval.h"
#include "upload/OwnNameCleanup.h"
#include "upload/FileModes.h"
#include "upload/RenamesIntoPlace.h"
#include "upload/SizeCheck.h"
#include "upload/TargetSurvey.h"
#include "upload/UploadReporter.h"

namespace {

// While the temporary names go, a Cancel no longer abandons anything: they are few round trips,
// and what they leave the next run would have to remove.
WaitHook pumpOnly(UploadReporter& reporter)
{
    return [&reporter](bool) {
        reporter.pump();
        return WaitAnswer::GoOn;
    };
}

} // namespace

UploadPool::UploadPool(UploadReporter& reporter, std::set<std::string>& foldersAsked, bool ownNames)
    : m_reporter(reporter)
    , m_ledger(reporter, foldersAsked, ownNames)
    , m_connections(reporter)
    , m_uploads(m_ledger)
    , m_sentBytes(reporter)
{
    m_connections.onRefused = [this](std::size_t have, const std::string& why) {
        if (onRefused)
            onRefused(have, why);
    };
    m_connections.betweenSteps = [this](FtpLink& link) {
        if (betweenSteps)
            betweenSteps(link);
    };
    m_uploads.onDoubt = [this](const std::string& path) {
        if (onDoubt)
            onDoubt(path);
    };
}

UploadPool::~UploadPool() = default;

void UploadPool::closeOwnLinks() noexcept
{
    m_connections.closeOwnLinks();
    m_batch.reset();
}

void UploadPool::addLink(FtpLink& link)
{
    m_connections.addLink(link);
}

void UploadPool::addConnecting(std::unique_ptr<FtpLink> link, HostBudget::Lease unit)
{
    m_connections.addConnecting(std::move(link), std::move(unit));
}

void UploadPool::add(UploadJob job)
{
    m_uploads.add(m_ledger.add(std::move(job)));
    pump();
}

void UploadPool::pump()
{
    pump(m_uploads);
}

void UploadPool::pump(PoolPhase& phase)
{
    m_connections.poll();
    m_sentBytes.update(m_ledger, m_connections.bytesOnTheWay());
    // Once the renames have begun they all go on: the site then holds the new release whole.
    if (!stopped() && m_reporter.cancelRequested() && phase.cancelable())
        m_ledger.failOurs(UploadProblem::Canceled);
    m_connections.assign(phase);
}

void UploadPool::drive(PoolPhase& phase)
{
    pump(phase);
    while (m_connections.running()) {
        m_connections.wait();
        pump(phase);
    }
}

void UploadPool::makeRoom(std::uint64_t bytes)
{
    pump();
    const auto roomy = [&] {
        if (m_uploads.waitingBytes() + bytes <= kWaitingBytes)
            return true;
        // A file above the limit is extracted only once nothing waits and a connection is free.
        return !m_uploads.queued() && m_connections.hasFreeLink();
    };
    while (!stopped() && !roomy() && m_connections.running()) {
        m_connections.wait();
        pump();
    }
}

void UploadPool::finish()
{
    drive(m_uploads);
    m_sentBytes.update(m_ledger, 0, true); // the last of them at once
}

bool UploadPool::checkSizes()
{
    if (stopped() || !m_ledger.ownNames())
        return !stopped();
    // The renames' own connection, where they will have one, logs in while the sizes are checked.
    m_batch = renameBatch(m_ledger.filesIn({FileState::Sending, FileState::Sent}).size());
    std::map<std::string, std::string> listings;
    SizeCheck check(m_ledger, m_folderEntries, &listings);
    drive(check);
    if (!stopped()) {
        FileModes modes(m_ledger, m_modesRefused, std::move(listings));
        modes.onRefused = onModesRefused;
        drive(modes);
    }
    return !stopped();
}

void UploadPool::surveyTargets()
{
    TargetSurvey survey(m_ledger);
    drive(survey);
}

std::unique_ptr<RenameBatch> UploadPool::renameBatch(std::size_t renames)
{
    if (renames < kRenamesForABatch * m_connections.linkCount() || (mayRenameInARow && !mayRenameInARow()))
        return nullptr;
    // Only in place of a connection of the site's: never one more than the site takes.
    std::unique_ptr<FtpLink> replaced =
        m_connections.takeFreeOwnLink([](const FtpLink& link) { return link.batchesRenames(); }, m_batchUnit);
    return replaced ? replaced->beginRenameBatch() : nullptr;
}

bool UploadPool::renameIntoPlace(const std::string& keepToken)
{
    if (stopped() || !m_ledger.ownNames())
        return !stopped();
    // A Cancel from now on is seen before the next site, as one during a site's last steps: the
    // renames, custom.css and version.txt complete the site's new release.
    const WaitHook hook = pumpOnly(m_reporter);
    m_connections.setWaitHooks(hook);
    std::size_t count = 0;
    for (const std::size_t file : m_ledger.filesIn({FileState::Sending, FileState::Sent})) {
        const UploadLedger::File& entry = m_ledger.file(file);
        count += !keepToken.empty() && !entry.job.isTemplate && entry.target != TargetState::Absent ? 2 : 1;
    }
    std::unique_ptr<RenameBatch> batch = m_batch ? std::move(m_batch) : renameBatch(count);
    RenamesIntoPlace renames(m_ledger, keepToken, batch.get());
    renames.onOneAtATime = [this](const std::string& why) {
        m_reporter.logLine(filled(translated("update", "The server does not take renames in a row (%1): they go "
                                                       "one at a time from now on."),
                                  {why}));
        if (onOneRenameAtATime)
            onOneRenameAtATime();
    };
    if (renames.queued())
        m_reporter.setOperation(translated("update", "Putting the new files in place"));
    // The batch waits on its own thread; here only the connections' steps and the window do.
    const auto step = [&] {
        renames.takeBatchAnswers();
        pump(renames);
    };
    step();
    while (m_connections.running() || renames.batchBusy()) {
        if (m_connections.running() || !batch) {
            m_connections.wait();
        } else {
            batch->waitForAnswers(std::chrono::milliseconds(50));
            hook(false);
        }
        step();
    }
    if (batch) {
        batch->finish();
        m_batch = std::move(batch);
        if (onRenamesInARowDone)
            onRenamesInARowDone();
    }
    return !stopped();
}

void UploadPool::removeOwnNames()
{
    if (!m_ledger.ownNames())
        return;
    drive(m_uploads); // whatever still runs ends first
    m_connections.setWaitHooks(pumpOnly(m_reporter));
    OwnNameCleanup cleanup(m_ledger);
    drive(cleanup);
}

LeftoversRemoved UploadPool::removeLeftovers(const std::vector<std::string>& names)
{
    LeftoverRemoval removal(m_ledger, names);
    drive(removal);
    return removal.outcome();
}

void UploadPool::removeOurNames(const std::vector<std::string>& names)
{
    m_connections.setWaitHooks(pumpOnly(m_reporter));
    LeftoverRemoval removal(m_ledger, names, true);
    drive(removal);
}

std::map<std::string, FolderEntries> UploadPool::listFolders(const std::vector<std::string>& folders)
{
    FolderSurvey survey(m_ledger, folders);
    drive(survey);
    return survey.takeListed();
}

std::map<std::string, std::string> UploadPool::fileTimes(const std::vector<std::string>& paths)
{
    FileTimes times(m_ledger, paths);
    drive(times);
    return times.takeTimes();
}

std::size_t UploadPool::ownNamesLeft() const
{
    return m_ledger.filesIn({FileState::Sending, FileState::Sent}).size();
}

std::vector<UploadJob> UploadPool::keptAside() const
{
    std::vector<UploadJob> jobs;
    for (const UploadLedger::File& file : m_ledger.files()) {
        if (file.keptAside)
            jobs.push_back(file.job);
    }
    return jobs;
}

std::vector<UploadJob> UploadPool::sentWhereTarget(TargetState state) const
{
    std::vector<UploadJob> jobs;
    for (const UploadLedger::File& file : m_ledger.files()) {
        if (file.state == FileState::Sent && !file.job.isTemplate && file.target == state)
            jobs.push_back(file.job);
    }
    return jobs;
}

std::vector<UploadJob> UploadPool::placed() const
{
    std::vector<UploadJob> jobs;
    for (const UploadLedger::File& file : m_ledger.files()) {
        if (file.state == FileState::InPlace)
            jobs.push_back(file.job);
    }
    return jobs;
}
