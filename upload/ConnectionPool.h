#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/WaitHook.h"
#include "upload/HostBudget.h"
#include "upload/PoolPhase.h"

class FtpLink;
class UploadReporter;

// The connections of one site's upload, driven from one thread (the run's): the run's link and
// those of the pool's own that log in while the others work, each of those with its unit of
// the host's budget (upload/HostBudget.h). Each connection's transfers run on a worker thread
// of its own (net/TransferChannel.h); the pool, its lanes and the phases' steps are the run's
// thread's alone, and a step is judged there once its task has ended. A connection whose login
// the server refuses is closed and takes no work. Each free connection is offered to the phase
// that runs, one step at a time (upload/PoolPhase.h); while another site of the host waits for
// its first connection, a free one of the pool's own is closed instead and its unit goes back.
class ConnectionPool
{
public:
    explicit ConnectionPool(UploadReporter& reporter);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    void addLink(FtpLink& link); // borrowed
    // Starts its login at once; closed with the pool, or by closeOwnLinks, and unit given back
    // then. Without a unit it counts against no budget.
    void addConnecting(std::unique_ptr<FtpLink> link, HostBudget::Lease unit = {});
    // Once every connection has logged in or been refused, when any was refused (and no Cancel
    // is pending): how many the upload has, and why the first refused one was. Not called when
    // every refusal was one too many for a host whose budget another connection had lowered to
    // that already: the run has said so.
    std::function<void(std::size_t have, const std::string& why)> onRefused;
    // Called with the run's link (addLink) each time it is free, before it is offered work: the
    // run refreshes the site's lock there (upload/SiteLock.h). It may use the link, and returns
    // with no task of the link running.
    std::function<void(FtpLink& link)> betweenSteps;
    std::size_t linkCount() const { return m_lanes.size(); }
    // Closes the pool's own links side by side: each says goodbye (QUIT) on its worker, and the
    // pool's end waits for the last of them.
    void closeOwnLinks() noexcept;
    // A connection of the pool's own that has logged in, is free and suits, taken out of the
    // pool: it takes no more work here. Null when there is none.
    // unit: the connection's share of the host's budget, which whatever takes its place holds.
    std::unique_ptr<FtpLink> takeFreeOwnLink(const std::function<bool(const FtpLink&)>& suits, HostBudget::Lease& unit);
    // Every connection that takes work asks hook from now on.
    void setWaitHooks(const WaitHook& hook);

    // Drives every running step a bit; each one that has ended is judged by its phase.
    void poll();
    // Offers each free connection to phase until it has nothing more to start.
    void assign(PoolPhase& phase);
    bool running() const; // a step runs on some connection, a login included
    bool sending() const; // a file is on its way up
    // The bytes the files on their way up have sent so far, each at most its own size.
    std::uint64_t bytesOnTheWay() const;
    bool hasFreeLink() const;
    // Waits until a running step has something to do, at most about a second.
    void wait();

private:
    struct Lane
    {
        FtpLink* link = nullptr;
        std::unique_ptr<FtpLink> owned;
        HostBudget::Lease unit;  // owned: its share of the host's connections
        bool refused = false;    // its login failed, or it went back to its host: it takes no work
        bool loggingIn = false;
        LaneStep step;
    };

    void run(Lane& lane, LaneStep step);
    LaneStep loginEnded(Lane& lane);
    // Closes a connection of the pool's own, waits for its end and gives its unit back.
    void retire(Lane& lane) noexcept;

    UploadReporter& m_reporter;
    std::vector<std::unique_ptr<Lane>> m_lanes;
    std::string m_refusal; // why the first connection that could not log in could not
    bool m_refusalNews = false; // a refusal that lowered the host's budget, or was no cap's
};
