#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CSiteInfo;

// The most connections one site's upload uses at once, whatever its Connections says.
constexpr int kMostSiteConnections = 8;

// The host a site's connections count against: the server as the site writes it, and the port
// ("server:port"). No name is looked up: two names of one machine are two hosts.
std::string hostOf(const CSiteInfo& site);

// Whether a login failed as one too many for the host (FTP's 421, or a 530 that says so, as
// ProFTPD's MaxConnectionsPerHost words it), not for a wrong password.
bool refusedAsTooMany(const std::exception& loginFailure);

// How many connections at once the sites of one run may hold on each host. The budget of a host
// is the smallest HostConnections of its sites in the run where any sets one, else the largest of
// their Connections; a login the host refuses as one too many lowers it for the rest of the run.
// Each connection holds one unit of it (a Lease) from before its login until it closes.
// Shared by every site of the run, whichever thread runs it: m_mutex guards every host's count,
// and m_freed wakes the sites that wait for their first connection when a unit comes back.
class HostBudget
{
public:
    // One connection's unit of its host's budget, given back when it ends.
    class Lease
    {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease() { giveBack(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        explicit operator bool() const { return m_budget != nullptr; }
        void giveBack() noexcept;
        // Whether a site of the host waits for its first connection and no unit is free for it:
        // an extra connection then goes back after its current step.
        bool asked() const;
        // The host refused this connection's login as one too many: its budget becomes what the
        // host's other connections hold (never below 1), and the unit goes back. True when that
        // lowered the budget.
        bool refused();

    private:
        friend class HostBudget;
        Lease(HostBudget* budget, std::string host);

        HostBudget* m_budget = nullptr;
        std::string m_host;
    };

    // The budgets of the run's sites' hosts; a host no site named gets 1.
    explicit HostBudget(const std::vector<const CSiteInfo*>& sites);
    HostBudget(const HostBudget&) = delete;
    HostBudget& operator=(const HostBudget&) = delete;

    int budget(const std::string& host) const;
    int held(const std::string& host) const; // units out, on every site of the host
    int waiting(const std::string& host) const; // sites in takeFirst

    // A site's first connection: a unit when one is free now, else none.
    Lease takeIfFree(const std::string& host);
    // A site's first connection: waits until the host has a unit free. stop is asked after each
    // wait (each at most a tenth of a second) before a unit is taken, never while m_mutex is
    // held; true gives up the wait, with no unit.
    Lease takeFirst(const std::string& host, const std::function<bool()>& stop);
    // A site's extra connections: as many units as are free now, up to most; never waits.
    std::vector<Lease> takeFree(const std::string& host, int most);
    // A site's first login refused as one too many while other connections of the host hold
    // units: the budget becomes what they hold and the unit goes back, for the site to wait for
    // one again (true). False, with the unit kept, when nothing else holds one: there is nothing
    // to wait for.
    bool refusedFirst(Lease& lease);

private:
    struct Host
    {
        int budget = 1;
        int held = 0;
        int waiting = 0; // sites in takeFirst
    };

    Host& hostLocked(const std::string& host);
    void giveBack(const std::string& host) noexcept;
    bool asked(const std::string& host) const;
    bool refused(const std::string& host);

    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    std::map<std::string, Host> m_hosts;
};
