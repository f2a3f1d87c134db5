#include "update/SitesAtOnce.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/OwnerThread.h"
#include "base/Translation.h"
#include "progress/ProgressReporter.h"
#include "progress/ProgressView.h"
#include "sites/CSiteInfo.h"
#include "update/RunHandoff.h"
#include "update/SiteOutlet.h"
#include "update/SiteWorker.h"

namespace {

// How long the run's thread waits for a worker's word before it pumps the view again: the
// window repaints and Cancel is seen within this.
constexpr std::chrono::milliseconds kPumpEvery{30};

// The run's side of its site workers: it alone touches the view and the log, on the run's thread
// (m_owner, checked in Debug builds), which alone calls its members.
class SitesAtOnce : public SiteOutlet
{
public:
    SitesAtOnce(RunContext& run, const std::vector<CSiteInfo*>& sites, const RunOptions& options,
                const SiteVisit& visit, RunResult& result, std::size_t atOnce)
        : m_run(run)
        , m_progress(run.progress)
        , m_view(run.progress.view())
        , m_sites(sites)
        , m_options(options)
        , m_result(result)
        , m_visit(visit)
        , m_atOnce(atOnce)
        , m_shared{m_handoff,   *this,   run.progress, run.release,
                   run.latestBuild, options, visit,        run.hosts,
                   run.hostKnowledge}
        , m_places(sites.size())
    {
    }

    ~SitesAtOnce() override
    {
        // Only a failure of the run's thread leaves with workers still going: they are stopped,
        // and what they hand over is still taken, so none waits for ever.
        m_handoff.canceled = true;
        while (m_running > 0) {
            try {
                m_handoff.drain(kPumpEvery);
            } catch (...) {
                // The run is failing already; the workers' words are still taken.
            }
        }
    }

    SitesAtOnce(const SitesAtOnce&) = delete;
    SitesAtOnce& operator=(const SitesAtOnce&) = delete;

    SitesAtOnceEnd run()
    {
        m_owner.assertOwner();
        std::size_t next = 0;
        for (;;) {
            // One at a time, each site pumps before it starts (see runHere).
            if (m_atOnce > 1) {
                m_progress.PumpMessages();
                if (m_progress.m_bCancel)
                    m_handoff.canceled = true;
            }
            while (!m_handoff.canceled && !m_stopping && m_running < m_atOnce && next < m_sites.size()) {
                if (!start(next))
                    break;
                ++next;
            }
            if (m_running == 0)
                break;
            m_handoff.drain(kPumpEvery);
        }
        for (std::size_t i = next; i < m_sites.size(); ++i)
            m_view.showSiteStage(i, SiteStage::NotTried, 0, 0);
        // As one after another: an abandoned wait, or a Cancel before a site, is said by the run;
        // an upload that Cancel stopped ends the run without a word of its own.
        if (m_canceledWait)
            return SitesAtOnceEnd::Canceled;
        if (m_canceledInUpload)
            return SitesAtOnceEnd::CanceledInUpload;
        if (m_handoff.canceled && next < m_sites.size())
            return SitesAtOnceEnd::Canceled;
        return m_anyFailed ? SitesAtOnceEnd::Failed : SitesAtOnceEnd::Completed;
    }

    void logPiece(std::size_t site, const std::string& piece) override
    {
        m_owner.assertOwner();
        if (site == m_holder)
            m_progress.AppendLog(piece.c_str());
        else
            m_places[site].kept += piece;
    }

    void operation(std::size_t site, const std::string& text) override
    {
        m_owner.assertOwner();
        Place& place = m_places[site];
        if (place.fileCount != 0) {
            m_view.showFileCount(place.fileNumber, place.fileCount);
            place.fileCount = 0;
        }
        // The view learns whose operation comes next from the site's bytes right before it.
        m_view.showSiteBytes(site, place.sent, place.total);
        // Among the operations of other sites, each names its own.
        m_progress.SetOperation((m_sites[site]->m_strName + ": " + text).c_str());
    }

    void fileCount(std::size_t site, std::size_t number, std::size_t count) override
    {
        m_owner.assertOwner();
        m_places[site].fileNumber = number;
        m_places[site].fileCount = count;
    }

    void stage(std::size_t site, SiteStage stage, std::size_t number, std::size_t count) override
    {
        m_owner.assertOwner();
        m_view.showSiteStage(site, stage, number, count);
    }

    void bytes(std::size_t site, std::uint64_t sent, std::uint64_t total) override
    {
        m_places[site].sent = sent;
        m_places[site].total = total;
        m_view.showSiteBytes(site, sent, total);
    }

    void error(std::size_t site, const std::string& line) override
    {
        m_owner.assertOwner();
        if (site == m_holder)
            m_view.showError(line);
        else
            m_view.showSiteError(m_sites[site]->m_strName, line);
    }

    void information(std::size_t, const std::string& text) override
    {
        m_owner.assertOwner();
        m_view.showInformation(text);
    }

    void finished(std::size_t site) override
    {
        m_owner.assertOwner();
        Place& place = m_places[site];
        place.worker->join();
        m_result.sites[site] = place.worker->result;
        const bool canceledWait = place.worker->canceledWait;
        place.worker.reset();
        ended(site, canceledWait);
    }

private:
    struct Place
    {
        std::unique_ptr<SiteWorker> worker;
        bool started = false;
        bool ended = false;
        std::string kept; // its log while another site holds the log
        std::size_t fileNumber = 0;
        std::size_t fileCount = 0; // not 0: shown with its next operation
        std::uint64_t sent = 0;    // of total, its upload's bytes as last shown; 0 of 0: not known
        std::uint64_t total = 0;
    };

    // The site has ended with its result in m_result; canceledWait: Cancel abandoned a wait.
    void ended(std::size_t site, bool canceledWait)
    {
        m_places[site].ended = true;
        --m_running;
        const SiteState state = m_result.sites[site].state;
        m_view.showSiteStage(site, stageOf(state), 0, 0);
        switch (state) {
        case SiteState::Failed:
            m_anyFailed = true;
            m_stopping = m_stopping || !m_options.keepGoing;
            break;
        case SiteState::Canceled:
            (canceledWait ? m_canceledWait : m_canceledInUpload) = true;
            m_stopping = true;
            break;
        default:
            break;
        }
        if (site == m_holder)
            passLog();
    }

    // False when Cancel came first: the site is not started.
    bool start(std::size_t site)
    {
        if (m_atOnce == 1)
            return runHere(site);
        startWorker(site);
        return true;
    }

    // One at a time, the site runs on the run's thread over the run's own reporter and session:
    // its log, operations and boxes go out as they come, and Cancel is seen at each wait.
    bool runHere(std::size_t index)
    {
        m_places[index].started = true;
        takeLog(index);
        m_progress.PumpMessages();
        if (m_progress.m_bCancel) {
            m_handoff.canceled = true;
            return false;
        }
        const std::size_t errorsBefore = m_progress.errorLines().size();
        SiteResult& result = m_result.sites[index];
        m_run.siteIndex = index;
        m_view.showSiteStage(index, SiteStage::Checking, 0, 0);
        result.state = visitSite(m_run, *m_sites[index], result, m_visit);
        // A failure after Cancel is a wait for the server that Cancel abandoned.
        const bool canceledWait = result.state == SiteState::Failed && m_progress.m_bCancel;
        if (canceledWait)
            result.state = SiteState::Canceled;
        else if (result.state == SiteState::Failed)
        {
            result.error = firstErrorSince(m_progress, errorsBefore);
            result.errorKind = firstErrorKindSince(m_progress, errorsBefore);
        }
        ++m_running;
        ended(index, canceledWait);
        return true;
    }

    void startWorker(std::size_t site)
    {
        Place& place = m_places[site];
        place.started = true;
        if (site == m_holder)
            takeLog(site);
        m_view.showSiteStage(site, SiteStage::Checking, 0, 0);
        place.worker = std::make_unique<SiteWorker>(m_shared, site, *m_sites[site]);
        // A thread that cannot be made leaves the run as a failure of the run's own; the sites
        // already going are waited for first (see the destructor).
        place.worker->start();
        ++m_running;
    }

    // The site now holds the log: what it said meanwhile goes out whole, the rest as it comes.
    void takeLog(std::size_t site)
    {
        const CSiteInfo& info = *m_sites[site];
        m_view.showSite(filled(translated("update", "%1 (%2 as %3)"), {info.m_strName, info.m_strServer, info.m_strUser}));
        m_view.showSiteName(info.m_strName);
        Place& place = m_places[site];
        if (!place.kept.empty()) {
            const std::string kept = std::move(place.kept);
            place.kept.clear();
            m_progress.AppendLog(kept.c_str());
        }
    }

    // The holder's block is whole: the log passes on in the run's order, through every site
    // that has ended meanwhile, to the first that is still going or not started yet.
    void passLog()
    {
        while (m_holder < m_places.size() && m_places[m_holder].ended) {
            ++m_holder;
            if (m_holder < m_places.size() && m_places[m_holder].started)
                takeLog(m_holder);
        }
    }

    OwnerThread m_owner;
    RunContext& m_run;
    ProgressReporter& m_progress;
    ProgressView& m_view;
    const std::vector<CSiteInfo*>& m_sites;
    const RunOptions& m_options;
    RunResult& m_result;
    const SiteVisit& m_visit;
    std::size_t m_atOnce;
    RunHandoff m_handoff; // before the workers, which hand over to it until they are joined
    SiteWorker::Shared m_shared;
    std::vector<Place> m_places;
    std::size_t m_holder = 0; // the site that holds the log
    std::size_t m_running = 0;
    bool m_stopping = false; // no site is started any more
    bool m_anyFailed = false;
    bool m_canceledWait = false;
    bool m_canceledInUpload = false;
};

} // namespace

SitesAtOnceEnd visitSitesAtOnce(RunContext& run, const std::vector<CSiteInfo*>& sites, const RunOptions& options,
                                const SiteVisit& visit, RunResult& result, std::size_t atOnce)
{
    SitesAtOnce several(run, sites, options, visit, result, atOnce);
    return several.run();
}
