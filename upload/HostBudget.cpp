/*
 * Counts the connections in use under each "server:port" key and lends them out as move-only
 * units. The constructor sets the budgets; takeIfFree, takeFirst and takeFree raise held under
 * m_mutex and return Leases, and a Lease lowers it once, when it ends or its login is refused.
 * After construction a budget only falls, to what the other connections hold, so held never
 * exceeds it. A unit that comes back notifies m_freed, on which takeFirst waits. Leases point back
 * to their HostBudget, which must outlive them.
 */
#include "upload/HostBudget.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "net/FtpReplies.h"
#include "net/TransferError.h"
#include "sites/CSiteInfo.h"

std::string hostOf(const CSiteInfo& site)
{
    return site.m_strServer + ":" + std::to_string(site.m_nPort);
}

bool refusedAsTooMany(const std::exception& loginFailure)
{
    // The cast gives null for any other kind of exception, so a failure that carries no server
    // reply never lowers a budget.
    const auto* failure = dynamic_cast<const TransferError*>(&loginFailure);
    return failure != nullptr && failure->isReply()
        && FtpReplies::refusesAsTooMany(static_cast<int>(failure->code()), failure->text());
}

HostBudget::Lease::Lease(HostBudget* budget, std::string host)
    : m_budget(budget)
    , m_host(std::move(host))
{
}

// Emptying other is what keeps one unit from being given back twice; its moved-from host is not
// read again, as each use tests m_budget first.
HostBudget::Lease::Lease(Lease&& other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr))
    , m_host(std::move(other.m_host))
{
}

HostBudget::Lease& HostBudget::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        // The unit held so far goes back before the new one is taken over; without the test above,
        // a self-move would lose its own unit.
        giveBack();
        m_budget = std::exchange(other.m_budget, nullptr);
        m_host = std::move(other.m_host);
    }
    return *this;
}

void HostBudget::Lease::giveBack() noexcept
{
    // The pointer is cleared first, so a second call, or the destructor after an explicit
    // giveBack, does nothing.
    if (HostBudget* budget = std::exchange(m_budget, nullptr))
        budget->giveBack(m_host);
}

bool HostBudget::Lease::asked() const
{
    return m_budget != nullptr && m_budget->asked(m_host);
}

bool HostBudget::Lease::refused()
{
    // The lease is empty before the budget lowers held, so its destructor does not lower it again.
    HostBudget* budget = std::exchange(m_budget, nullptr);
    return budget != nullptr && budget->refused(m_host);
}

HostBudget::HostBudget(const std::vector<const CSiteInfo*>& sites)
{
    std::map<std::string, int> largest;
    std::map<std::string, int> set;
    for (const CSiteInfo* site : sites) {
        const std::string host = hostOf(*site);
        // A site that asks for 0 counts as 1, one that asks for 20 as 8.
        const int connections = std::clamp(site->m_connections, 1, kMostSiteConnections);
        largest[host] = std::max(largest[host], connections);
        // 0 means not set. Two sites of a host with Connections 3 and 6 give it 6; if one also
        // sets HostConnections to 4, the host gets 4. The cap of kMostSiteConnections is not
        // applied here.
        if (site->m_hostConnections != 0) {
            const int given = std::max(site->m_hostConnections, 1);
            const auto known = set.find(host);
            set[host] = known == set.end() ? given : std::min(known->second, given);
        }
    }
    for (const auto& [host, connections] : largest) {
        const auto given = set.find(host);
        m_hosts[host].budget = given != set.end() ? given->second : connections;
    }
}

// Makes the entry when it is missing, so m_mutex must be held by the caller.
HostBudget::Host& HostBudget::hostLocked(const std::string& host)
{
    return m_hosts[host]; // a host no site named: the default budget of 1
}

int HostBudget::budget(const std::string& host) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_hosts.find(host);
    // Looked up with find, so that asking about an unknown host adds no entry.
    return found != m_hosts.end() ? found->second.budget : Host().budget;
}

int HostBudget::held(const std::string& host) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_hosts.find(host);
    return found != m_hosts.end() ? found->second.held : 0;
}

int HostBudget::waiting(const std::string& host) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_hosts.find(host);
    return found != m_hosts.end() ? found->second.waiting : 0;
}

HostBudget::Lease HostBudget::takeIfFree(const std::string& host)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Host& counts = hostLocked(host);
    if (counts.held >= counts.budget)
        return {};
    ++counts.held;
    return Lease(this, host);
}

HostBudget::Lease HostBudget::takeFirst(const std::string& host, const std::function<bool()>& stop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Host& counts = hostLocked(host); // map nodes stay where they are
    // Raised before the first look at the budget, so that asked() on the host's extra connections
    // sees this site at once. With a unit free now the loop is skipped and stop is not asked.
    ++counts.waiting;
    // stop is asked after every wait, the one that ends with a unit free included: a site that
    // was stopped while it waited takes no unit, and so starts nothing on the host. A unit that
    // came back while stop was asked is taken only once stop has been asked again: a stop made
    // before the unit came back is then seen.
    for (bool waited = false; waited || counts.held >= counts.budget;) {
        const bool freeBefore = counts.held < counts.budget;
        // stop is the caller's code: it may be slow or come back to this budget, and m_mutex
        // cannot be locked twice by one thread.
        lock.unlock();
        const bool stopping = stop && stop();
        lock.lock();
        if (stopping) {
            --counts.waiting;
            return {};
        }
        if (counts.held < counts.budget) {
            if (freeBefore)
                break;
            // The unit came back during stop(): go round once more without waiting, now with
            // freeBefore true, so the next answer of stop decides.
            waited = true;
            continue;
        }
        // The time limit lets stop be asked again even when no unit comes back; an early wake-up
        // does no harm, as the counts are read anew.
        m_freed.wait_for(lock, std::chrono::milliseconds(100));
        waited = true;
    }
    // Both counts change under the lock that saw the free unit, so no other thread can take it in
    // between.
    --counts.waiting;
    ++counts.held;
    return Lease(this, host);
}

std::vector<HostBudget::Lease> HostBudget::takeFree(const std::string& host, int most)
{
    std::vector<Lease> leases;
    const std::lock_guard<std::mutex> lock(m_mutex);
    Host& counts = hostLocked(host);
    // With a budget of 5, 3 held and most 4, two units go out. Zero or less, as for a most of 0,
    // gives an empty list.
    const int free = std::min(most, counts.budget - counts.held);
    for (int i = 0; i < free; ++i) {
        ++counts.held;
        leases.push_back(Lease(this, host));
    }
    return leases;
}

bool HostBudget::refusedFirst(Lease& lease)
{
    if (!lease)
        return false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        Host& counts = hostLocked(lease.m_host);
        // This lease is itself one of held. With a budget of 4 and 3 held, the others hold 2: the
        // budget and held both become 2, and the site must wait until one of those comes back.
        const int others = counts.held - 1;
        if (others < 1)
            return false;
        counts.budget = std::min(counts.budget, others);
        --counts.held;
        // Emptied by hand: giveBack would lock m_mutex again and lower held a second time.
        lease.m_budget = nullptr;
    }
    m_freed.notify_all();
    return true;
}

void HostBudget::giveBack(const std::string& host) noexcept
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        --hostLocked(host).held;
    }
    // One condition serves every host, so all waiters are woken: a single wake-up could go to a
    // site of another host.
    m_freed.notify_all();
}

bool HostBudget::asked(const std::string& host) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_hosts.find(host);
    if (found == m_hosts.end())
        return false;
    const Host& counts = found->second;
    // Free units are set against the waiting sites first: with a budget of 4 and 3 held, one
    // waiting site asks for nothing, two do.
    return counts.waiting > std::max(0, counts.budget - counts.held);
}

bool HostBudget::refused(const std::string& host)
{
    bool lowered = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        Host& counts = hostLocked(host);
        // The host took what its other connections hold, and not this one more.
        const int took = std::max(counts.held - 1, 1);
        // Compared before the budget is overwritten. With 4 of 4 held it falls to 3 (true); a
        // budget of 1 stays 1 (false).
        lowered = took < counts.budget;
        counts.budget = std::min(counts.budget, took);
        --counts.held;
    }
    m_freed.notify_all();
    return lowered;
}
