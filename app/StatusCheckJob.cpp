#include "app/StatusCheckJob.h"

#include <QMetaObject>

#include "base/FailureText.h"
#include "progress/ProgressReporter.h"
#include "progress/ProgressView.h"
#include "update/StatusCheck.h"

namespace {

// A check in the background shows nothing as it goes: its outcomes fill the window's list at the
// end. Its pump is where it learns of a cancel.
class QuietView : public ProgressView
{
public:
    QuietView(const std::atomic<bool>& cancel)
        : m_cancel(cancel)
    {
    }
    void setReporter(ProgressReporter& reporter) { m_reporter = &reporter; }

    void showSite(const std::string&) override {}
    void showOperation(const std::string&) override {}
    void showLog(const std::string&) override {}
    void showError(const std::string&) override {}
    void showInformation(const std::string&) override {}
    void showSiteError(const std::string&, const std::string&) override {}
    void pumpMessages() override
    {
        if (m_reporter != nullptr && m_cancel.load())
            m_reporter->m_bCancel = true;
    }

private:
    const std::atomic<bool>& m_cancel;
    ProgressReporter* m_reporter = nullptr;
};

} // namespace

StatusCheckJob::StatusCheckJob(std::vector<Site> sites, std::string releaseUrl, QObject* parent)
    : QObject(parent)
    , m_sites(std::move(sites))
    , m_releaseUrl(std::move(releaseUrl))
{
}

StatusCheckJob::~StatusCheckJob()
{
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
}

void StatusCheckJob::start()
{
    if (m_running || m_thread.joinable())
        return;
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void StatusCheckJob::cancel()
{
    m_cancel = true;
}

void StatusCheckJob::run()
{
    std::vector<Outcome> outcomes;
    std::string releaseError;
    std::string latestVersion;
    try {
        QuietView view(m_cancel);
        ProgressReporter reporter(view);
        view.setReporter(reporter);
        std::vector<CSiteInfo*> sites;
        for (Site& site : m_sites)
            sites.push_back(&site.copy);
        const LoginRefusal refusal = [this](const CSiteInfo& site) {
            for (const Site& held : m_sites) {
                if (&held.copy == &site)
                    return held.refusal;
            }
            return std::string();
        };
        // How the window's check runs is chosen here alone: as many sites at once as the
        // command line's status checks.
        const RunResult result = checkSites(reporter, sites, m_releaseUrl, refusal, {}, kStatusSitesAtOnce);
        releaseError = result.error;
        latestVersion = result.latestVersion;
        for (std::size_t i = 0; i < m_sites.size() && i < result.sites.size(); ++i)
            outcomes.push_back(Outcome{m_sites[i].id, result.sites[i].state, result.sites[i].installed,
                                       result.sites[i].error});
    } catch (const std::exception& error) {
        releaseError = failureText(error); // the session could not be opened
    }
    // Handed over with the event: the window reads them only once finished() has come.
    QMetaObject::invokeMethod(this, [this, outcomes = std::move(outcomes), releaseError = std::move(releaseError),
                                     latestVersion = std::move(latestVersion)]() mutable {
        if (m_thread.joinable())
            m_thread.join();
        m_outcomes = std::move(outcomes);
        m_releaseError = std::move(releaseError);
        m_latestVersion = std::move(latestVersion);
        m_running = false;
        emit finished();
    }, Qt::QueuedConnection);
}
