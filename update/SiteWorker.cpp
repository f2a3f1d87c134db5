/*
 * Carries one site's visit on a thread of its own: the reporter, the callbacks and the session are
 * locals of work(), visitSite takes the steps, and the outcome is settled in result before
 * finished is posted as the last word. The run's thread answers that word by joining and only then
 * reads result and canceledWait, so neither needs a lock.
 */
#include "update/SiteWorker.h"

#include <exception>
#include <utility>

#include "base/Translation.h"
#include "net/TransferSession.h"
#include "progress/ProgressReporter.h"
#include "sites/CSiteInfo.h"
#include "update/RunHandoff.h"
#include "update/SiteOutlet.h"
#include "update/SiteWorkerView.h"

SiteWorker::SiteWorker(const Shared& shared, std::size_t index, CSiteInfo& site)
    : m_shared(shared)
    , m_index(index)
    , m_site(site)
{
    result.site = &site;
}

SiteWorker::~SiteWorker()
{
    join();
}

void SiteWorker::start()
{
    m_thread = std::thread([this] { work(); });
}

void SiteWorker::join()
{
    // Not joinable before start() or after a first join, so finished() and then the destructor may
    // both come here.
    if (m_thread.joinable())
        m_thread.join();
}

void SiteWorker::work()
{
    RunHandoff& handoff = m_shared.handoff;
    const RunOptions& options = m_shared.options;
    SiteWorkerView view(handoff, m_shared.outlet, m_index);
    ProgressReporter progress(view, m_shared.runProgress);
    view.watchCancel(progress.m_bCancel);

    // The user's callbacks may show a box or read the run's records: the run's thread runs them.
    LoginRefusal refuseLogin;
    // An unset callback stays an empty function here too; wrapping it would make it look set and
    // throw when called. The wrappers capture by reference because call returns only once the
    // answer is in.
    if (options.refuseLogin) {
        refuseLogin = [&](const CSiteInfo& site) {
            std::string refusal;
            handoff.call([&] { refusal = options.refuseLogin(site); });
            return refusal;
        };
    }
    TrustQuestion askTrust;
    if (options.askTrust) {
        askTrust = [&](const CSiteInfo& site, const PeerTrustError& untrusted) {
            bool trusted = false;
            handoff.call([&] { trusted = options.askTrust(site, untrusted); });
            return trusted;
        };
    }
    TrustCommand trustCommand;
    if (options.trustCommand) {
        trustCommand = [&](const CSiteInfo& site) {
            std::string command;
            handoff.call([&] { command = options.trustCommand(site); });
            return command;
        };
    }

    SiteState state = SiteState::Failed;
    try {
        TransferSession session(options.limits);
        session.setWaitHook(cancelableWaits(progress));
        RunContext run{progress,     session,         m_shared.release, m_shared.latestBuild, refuseLogin,
                       askTrust,     trustCommand,    m_shared.hosts,   false,                options.limits,
                       options.lockTimes, m_index,     m_shared.hostKnowledge};
        state = visitSite(run, m_site, result, m_shared.visit);
    } catch (const std::exception& failure) {
        // Only the opening of the worker's own session leaves the steps this way.
        progress.ReportError(translated("update", "An error occured accessing FTP").c_str(), &failure);
    }
    progress.PumpMessages();
    // Failed with Cancel raised becomes Canceled with canceledWait true, which the run reports as
    // Canceled; a Canceled that visitSite itself returned leaves canceledWait false and ends as
    // CanceledInUpload.
    if (state == SiteState::Failed && progress.m_bCancel) {
        canceledWait = true; // a wait for the server that Cancel abandoned
        state = SiteState::Canceled;
    } else if (state == SiteState::Failed) {
        // Counted from 0 because this reporter has served no other site.
        result.error = firstErrorSince(progress, 0);
        result.errorKind = firstErrorKindSince(progress, 0);
    }
    result.state = state;
    // Captures the outlet and index by value, not this: finished() destroys the worker while this
    // closure is still running.
    handoff.post([outlet = &m_shared.outlet, index = m_index] { outlet->finished(index); });
}
