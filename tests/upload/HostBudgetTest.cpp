/*
 * Checks how the connections to one host are rationed among the sites that share it, and how a
 * login refused as one too many is recognised. The budget tests build a HostBudget from a few
 * sites, take leases of one unit each with takeIfFree, takeFree or takeFirst, and compare budget()
 * and held() with counts worked out by hand. A unit comes back through giveBack(), a refusal or
 * the end of the lease, so the scope of each lease is part of what is tested. The threaded tests
 * share one HostBudget without a lock of their own and use a lease's asked() to learn that another
 * thread has begun to wait.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/TransferError.h"
#include "sites/CSiteInfo.h"
#include "upload/HostBudget.h"

namespace {

// A hostConnections of 0 stands for unset: a site with 3 connections and 0 here gets a budget of
// 3, while -4 counts as set and gives 1.
CSiteInfo site(const std::string& server, int port, int connections, int hostConnections = 0)
{
    CSiteInfo s("s", server, port, 1, "u", "p", "/");
    s.m_connections = connections;
    s.m_hostConnections = hostConnections;
    return s;
}

// The result points into the caller's vector, so it is valid only while that vector lives and does
// not grow.
std::vector<const CSiteInfo*> pointers(const std::vector<CSiteInfo>& sites)
{
    std::vector<const CSiteInfo*> out;
    // Bound by reference: a copy would put the address of a loop variable into the result.
    for (const CSiteInfo& s : sites)
        out.push_back(&s);
    return out;
}

// Bounded: until the host's lease says a site waits for a unit that none free would give.
bool untilAsked(const HostBudget::Lease& lease)
{
    // The bound counts yields, not time, so how long it lasts depends on the machine and its load.
    for (int i = 0; i < 2'000'000; ++i) {
        if (lease.asked())
            return true;
        std::this_thread::yield();
    }
    return false;
}

} // namespace

// A host's budget: the largest Connections of its sites (each within 1 to 8), unless a site sets
// HostConnections, the smallest of those then; the server as written and the port tell hosts apart.
TEST(HostBudget, ComesFromTheSitesOfEachHost)
{
    struct Case
    {
        const char* what;
        std::vector<CSiteInfo> sites;
        std::string host;
        int budget;
    };
    // Where sites share h:21, numbers 2 and 6 give 6, and the 8 of other:21 does not count.
    // HostConnections of 5 and 3 give 3, whatever the sites' own 4s say. The 12 shows that the
    // limit of 8 applies to Connections alone.
    const std::vector<Case> cases = {
        {"a lone site keeps its own number", {site("h", 21, 3)}, "h:21", 3},
        {"the largest among the host's sites", {site("h", 21, 2), site("h", 21, 6), site("other", 21, 8)}, "h:21", 6},
        {"Connections beyond 8 counts as 8", {site("h", 21, 20)}, "h:21", 8},
        {"Connections below 1 counts as 1", {site("h", 21, 0)}, "h:21", 1},
        {"HostConnections on one site sets it", {site("h", 21, 4), site("h", 21, 4, 2)}, "h:21", 2},
        {"HostConnections may exceed each site's number", {site("h", 21, 4, 12)}, "h:21", 12},
        {"the smallest HostConnections where sites differ", {site("h", 21, 4, 5), site("h", 21, 4, 3)}, "h:21", 3},
        {"HostConnections below 1 counts as 1", {site("h", 21, 4, -4)}, "h:21", 1},
        {"another port is another host", {site("h", 21, 4, 2), site("h", 2121, 5)}, "h:2121", 5},
        {"no name is looked up: another spelling is another host", {site("h", 21, 4, 2), site("H", 21, 7)}, "H:21", 7},
        {"a host no site named gets one", {site("h", 21, 4)}, "elsewhere:21", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HostBudget budget(pointers(c.sites));
        EXPECT_EQ(budget.budget(c.host), c.budget);
        EXPECT_EQ(budget.held(c.host), 0);
    }
    // The key is the server, a colon and the port, the form in which the tests name their hosts.
    EXPECT_EQ(hostOf(site("ftp.example.com", 990, 4)), "ftp.example.com:990");
}

TEST(HostBudget, ExtraConnectionsTakeOnlyWhatIsFreeAndGiveItBackWhenTheyEnd)
{
    const std::vector<CSiteInfo> sites = {site("h", 21, 4)};
    HostBudget budget(pointers(sites));
    HostBudget::Lease first = budget.takeIfFree("h:21");
    ASSERT_TRUE(first);
    {
        // Asking for more than is free is no failure: 7 are wanted, one of 4 is out, so 3 come.
        std::vector<HostBudget::Lease> extras = budget.takeFree("h:21", 7);
        EXPECT_EQ(extras.size(), 3u);
        EXPECT_EQ(budget.held("h:21"), 4);
        EXPECT_TRUE(budget.takeFree("h:21", 1).empty());
        EXPECT_FALSE(budget.takeIfFree("h:21"));
        HostBudget::Lease moved = std::move(extras[0]);
        EXPECT_FALSE(extras[0]);
        EXPECT_EQ(budget.held("h:21"), 4) << "a lease moved is still one unit";
        moved.giveBack();
        // The lease is empty by now, so this call must change nothing; counted twice, it would
        // leave 2 held.
        moved.giveBack();
        EXPECT_EQ(budget.held("h:21"), 3) << "given back once";
    }
    // The two leases still in extras ended with the block, which takes held from 3 to 1.
    EXPECT_EQ(budget.held("h:21"), 1);
    // Assigning over a lease must return the unit it held, or the host would stay at 1.
    first = HostBudget::Lease();
    EXPECT_EQ(budget.held("h:21"), 0);
}

// One too many for the host: the budget becomes what the host's other connections hold, never
// below one; a first login refused so is waited out only while others hold a unit.
TEST(HostBudget, ARefusalLowersTheBudgetForTheRun)
{
    // Two sites of 4 share a budget of 4, not 8, so one first lease and three extras use it up.
    const std::vector<CSiteInfo> sites = {site("h", 21, 4), site("h", 21, 4)};
    HostBudget budget(pointers(sites));
    HostBudget::Lease first = budget.takeIfFree("h:21");
    std::vector<HostBudget::Lease> extras = budget.takeFree("h:21", 3);
    ASSERT_EQ(extras.size(), 3u);

    EXPECT_TRUE(extras[2].refused());
    EXPECT_FALSE(extras[2]);
    EXPECT_EQ(budget.budget("h:21"), 3);
    EXPECT_EQ(budget.held("h:21"), 3);
    EXPECT_TRUE(extras[1].refused()) << "two logins refused at once: the host took two";
    EXPECT_EQ(budget.budget("h:21"), 2);
    // Held falls to 1 under a budget of 2, which leaves room for exactly one more attempt.
    extras[0].giveBack();
    HostBudget::Lease again = budget.takeIfFree("h:21");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again.refused()) << "the host took only the one besides it";
    EXPECT_EQ(budget.budget("h:21"), 1);
    EXPECT_EQ(budget.held("h:21"), 1);

    EXPECT_FALSE(budget.refusedFirst(first)) << "nothing else holds a unit: nothing to wait for";
    EXPECT_TRUE(first);
    EXPECT_TRUE(budget.takeFree("h:21", 1).empty()) << "the budget is one, held";
    first.giveBack();
    EXPECT_EQ(budget.held("h:21"), 0);
    EXPECT_EQ(budget.budget("h:21"), 1) << "never below one";
}

TEST(HostBudget, AFirstLoginRefusedWhileOthersHoldUnitsWaitsForOne)
{
    const std::vector<CSiteInfo> sites = {site("h", 21, 4)};
    HostBudget budget(pointers(sites));
    HostBudget::Lease other = budget.takeIfFree("h:21");
    // Kept in a variable although nothing reads it: a discarded result would give its unit back at
    // once, and the others would hold 1 instead of 2.
    std::vector<HostBudget::Lease> otherExtras = budget.takeFree("h:21", 1);
    HostBudget::Lease first = budget.takeIfFree("h:21");
    ASSERT_TRUE(first);
    EXPECT_TRUE(budget.refusedFirst(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(budget.budget("h:21"), 2) << "what the others hold";
    EXPECT_EQ(budget.held("h:21"), 2);
    EXPECT_FALSE(budget.takeIfFree("h:21"));
}

// Real threads, as the sites of a run take their host's units: however they interleave, the
// host never has more out than its budget, and every unit comes back.
TEST(HostBudgetThreads, SitesOfAHostNeverHoldMoreThanItsBudget)
{
    const std::vector<CSiteInfo> sites = {site("h", 21, 3), site("h", 21, 2), site("other", 21, 1)};
    HostBudget budget(pointers(sites));
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> otherInside{0};
    std::atomic<int> otherMost{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Threads 3 and 7 use other:21, the remaining six compete for h:21.
            const std::string host = t % 4 == 3 ? "other:21" : "h:21";
            std::atomic<int>& count = t % 4 == 3 ? otherInside : inside;
            std::atomic<int>& peak = t % 4 == 3 ? otherMost : most;
            for (int round = 0; round < 200; ++round) {
                // The only call here that waits, made while the thread holds no lease, so threads
                // cannot block each other in a circle.
                HostBudget::Lease first = budget.takeFirst(host, {});
                std::vector<HostBudget::Lease> extras = budget.takeFree(host, 2);
                const int held = 1 + static_cast<int>(extras.size());
                // The sum comes from the same atomic step as the addition; a separate read could
                // miss a peak.
                const int now = count += held;
                int seen = peak.load();
                // A failed exchange reloads seen, so the loop ends once this value is stored or
                // another thread has recorded one at least as high.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                int mine = held;
                if (!extras.empty() && first.asked()) {
                    // A pool gives one back to a site that waits.
                    count -= 1;
                    --mine;
                    // The count went down before the unit goes back. In the other order a thread
                    // could take the unit and count it while it is still counted here, showing 4
                    // where 3 are out.
                    extras.pop_back();
                }
                // Also before the leases end with the round, for the same reason.
                count -= mine;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_LE(most.load(), 3);
    EXPECT_GE(most.load(), 1);
    EXPECT_LE(otherMost.load(), 1);
    EXPECT_EQ(budget.held("h:21"), 0);
    EXPECT_EQ(budget.held("other:21"), 0);
}

// A site whose host has no unit free waits; the unit another site gives back ends its wait, and
// so does stop, with none, even when the unit comes back with it: the wait never outlasts either.
TEST(HostBudgetThreads, AWaitingSiteGetsTheUnitGivenBackOrStops)
{
    const std::vector<CSiteInfo> sites = {site("h", 21, 1)};
    HostBudget budget(pointers(sites));
    HostBudget::Lease held = budget.takeIfFree("h:21");
    ASSERT_TRUE(held);
    EXPECT_FALSE(held.asked()) << "nobody waits yet";

    bool got = false;
    // The lease is a temporary: it turns into the bool and gives its unit back at the end of the
    // statement. The plain bool is read only after join().
    std::thread waiter([&] { got = static_cast<bool>(budget.takeFirst("h:21", {})); });
    // Giving the unit back before the thread waits would let takeFirst succeed at once and leave
    // the wait untested.
    ASSERT_TRUE(untilAsked(held)) << "the site waits for the unit";
    held.giveBack();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(budget.held("h:21"), 0) << "the waiter's lease ended with its thread";

    held = budget.takeIfFree("h:21");
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    // Starts true, so that only a result of takeFirst can make it false.
    bool stoppedWith = true;
    std::thread stopped([&] {
        stoppedWith = static_cast<bool>(budget.takeFirst("h:21", [&] {
            ++asked;
            return stop.load();
        }));
    });
    ASSERT_TRUE(untilAsked(held));
    // Setting the flag wakes nobody: takeFirst has to ask its predicate again while it waits.
    stop = true;
    stopped.join();
    EXPECT_FALSE(stoppedWith);
    EXPECT_GE(asked.load(), 1);
    EXPECT_FALSE(held.asked()) << "no site waits any more";
    EXPECT_EQ(budget.held("h:21"), 1);

    // Stopped while it waits, and the unit comes back at once: the wait still ends with none, so
    // a canceled site starts nothing on the host.
    stop = false;
    stoppedWith = true;
    std::thread stoppedAsFreed(
        [&] { stoppedWith = static_cast<bool>(budget.takeFirst("h:21", [&] { return stop.load(); })); });
    ASSERT_TRUE(untilAsked(held));
    // The flag is set before the unit comes back; the other way round, the waiter could rightly
    // get it.
    stop = true;
    held.giveBack();
    stoppedAsFreed.join();
    EXPECT_FALSE(stoppedWith) << "the unit freed with the stop went to a stopped site";
    EXPECT_EQ(budget.held("h:21"), 0);
}

TEST(HostBudget, TellsARefusalOfOneTooManyFromAWrongPassword)
{
    struct Case
    {
        const char* what;
        // Held through a pointer to the base, so each failure keeps its own type when it is passed
        // on as a std::exception.
        std::shared_ptr<std::exception> failure;
        bool tooMany;
    };
    // A 421 reply is enough with its code, while a 530 needs its text, since a wrong password gets
    // the same code. The last two rows show that the number 421 outside a server's reply proves
    // nothing.
    const std::vector<Case> cases = {
        {"vsftpd, pyftpdlib, Pure-FTPd: 421",
         std::make_shared<TransferError>(TransferError::reply(421, "421 Too many connections (2) from this IP")), true},
        {"ProFTPD MaxConnectionsPerHost: 530 saying so",
         std::make_shared<TransferError>(TransferError::reply(
             530, "530 Sorry, the maximum number of connections (2) for your host are already connected.")),
         true},
        {"a 530 that says too many", std::make_shared<TransferError>(TransferError::reply(530, "530 Too many users")),
         true},
        {"a wrong password", std::make_shared<TransferError>(TransferError::reply(530, "530 Login incorrect.")), false},
        {"no reply: libcurl's own code 421 is no refusal",
         std::make_shared<TransferError>(421, "Too many connections"), false},
        {"not a transfer failure", std::make_shared<std::runtime_error>("421"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusedAsTooMany(*c.failure), c.tooMany);
    }
}
