#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "update/RunSteps.h"
#include "update/UpdateRun.h"

class CReleaseInfo;
class CSiteInfo;
class HostBudget;
class HostKnowledge;
class ProgressReporter;
class RunHandoff;
class SiteOutlet;

// One site's steps on a thread of its own, while other sites run beside it. The worker owns its
// reporting (a ProgressReporter over a SiteWorkerView), its transfer session and its RunContext;
// it shares with the run only the release record (whose package download is safe from several
// threads) and the run's folder of temporary files. The user's callbacks of RunOptions
// (refuseLogin, askTrust, trustCommand) are run on the run's thread; the worker waits for their
// answer. Its results are read once it has been joined.
class SiteWorker
{
public:
    struct Shared
    {
        RunHandoff& handoff;
        SiteOutlet& outlet;
        ProgressReporter& runProgress; // its folder gives the temporary file names
        CReleaseInfo& release;
        std::int32_t latestBuild;
        const RunOptions& options;
        const SiteVisit& visit;
        HostBudget* hosts; // the run's, shared by every site: safe from several threads
        HostKnowledge* hostKnowledge; // likewise
    };

    SiteWorker(const Shared& shared, std::size_t index, CSiteInfo& site);
    ~SiteWorker(); // joins
    SiteWorker(const SiteWorker&) = delete;
    SiteWorker& operator=(const SiteWorker&) = delete;

    void start();
    void join();

    // Once joined: the site's result (state and error line included).
    SiteResult result;
    bool canceledWait = false; // Failed because Cancel abandoned a wait: shown as Canceled

private:
    void work();

    Shared m_shared;
    std::size_t m_index;
    CSiteInfo& m_site;
    std::thread m_thread;
};
