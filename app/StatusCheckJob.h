#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QObject>

#include "sites/CSiteInfo.h"
#include "update/UpdateRun.h"

// The main window's Check: the status check of some sites on a thread of its own, so that the
// window stays responsive and closable while it runs. The thread works on copies of the records
// (the user may edit or remove a site meanwhile) and owns them, the outcomes and its connections
// until it ends; then finished() comes on the window's thread and the outcomes are the window's.
// The cancel request is the one thing both threads touch: an atomic flag.
class StatusCheckJob : public QObject
{
    Q_OBJECT

public:
    struct Site
    {
        std::uint64_t id; // the window's name for the row, which may have moved or gone by the end
        CSiteInfo copy;
        std::string refusal; // why its login must not be tried (a password the store did not give), or empty
    };
    struct Outcome
    {
        std::uint64_t id;
        SiteState state;
        std::optional<std::string> installed;
        std::string error; // Failed: the first error line of the site
    };

    StatusCheckJob(std::vector<Site> sites, std::string releaseUrl, QObject* parent = nullptr);
    ~StatusCheckJob() override; // cancels a check still running and waits for its end

    void start();
    // Asks the check to end at its next look (every wait for a server looks); finished() follows.
    void cancel();
    bool running() const { return m_running; }

    // Once finished: one for each site, in the given order.
    const std::vector<Outcome>& outcomes() const { return m_outcomes; }
    // Once finished: the release source's error line when no latest release could be learned.
    const std::string& releaseError() const { return m_releaseError; }
    // Once finished: the latest release the check learned, empty when none.
    const std::string& latestVersion() const { return m_latestVersion; }

signals:
    void finished();

private:
    void run();

    std::vector<Site> m_sites;
    std::string m_releaseUrl;
    std::vector<Outcome> m_outcomes;
    std::string m_releaseError;
    std::string m_latestVersion;
    std::atomic<bool> m_cancel{false};
    bool m_running = false;
    std::thread m_thread;
};
