#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/WaitHook.h"
#include "upload/PoolPhase.h"

class FtpLink;
class UploadReporter;

// The connections of one site's upload, driven in one thread: the run's link and those of the
// pool's own that log in while the others work. A connection whose login the server refuses is
// closed and takes no work. Each free connection is offered to the phase that runs, one step at
// a time (upload/PoolPhase.h).
class ConnectionPool
{
public:
    explicit ConnectionPool(UploadReporter& reporter);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    void addLink(FtpLink& link); // borrowed
    // Starts its login at once; closed with the pool, or by closeOwnLinks.
    void addConnecting(std::unique_ptr<FtpLink> link);
    // Once every connection has logged in or been refused, when any was refused (and no Cancel
    // is pending): how many the upload has, and why the first refused one was.
    std::function<void(std::size_t have, const std::string& why)> onRefused;
    std::size_t linkCount() const { return m_lanes.size(); }
    void closeOwnLinks() noexcept;
    // A connection of the pool's own that has logged in, is free and suits, taken out of the
    // pool: it takes no more work here. Null when there is none.
    std::unique_ptr<FtpLink> takeFreeOwnLink(const std::function<bool(const FtpLink&)>& suits);
    // Every connection that takes work asks hook from now on.
    void setWaitHooks(const WaitHook& hook);

    // Drives every running step a bit; each one that has ended is judged by its phase.
    void poll();
    // Offers each free connection to phase until it has nothing more to start.
    void assign(PoolPhase& phase);
    bool running() const; // a step runs on some connection, a login included
    bool sending() const; // a file is on its way up
    bool hasFreeLink() const;
    // Waits until a running step has something to do, at most about a second.
    void wait();

private:
    struct Lane
    {
        FtpLink* link = nullptr;
        std::unique_ptr<FtpLink> owned;
        bool refused = false;    // its login failed: it takes no work
        bool loggingIn = false;
        LaneStep step;
    };

    void run(Lane& lane, LaneStep step);
    LaneStep loginEnded(Lane& lane);

    UploadReporter& m_reporter;
    std::vector<std::unique_ptr<Lane>> m_lanes;
    std::string m_refusal; // why the first connection that could not log in could not
};
