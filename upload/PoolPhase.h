#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class FtpLink;
class LinkTask;

// One step of a phase on one connection: the task running there, and how the phase judges it
// once it has ended, which gives the connection's next step or none when it is free again.
struct LaneStep
{
    std::unique_ptr<LinkTask> task;
    std::function<LaneStep(LinkTask& ended)> then;
    bool sending = false; // the task uploads a file's bytes
    std::uint64_t bytes = 0; // a sending step: the bytes of the file it sends

    explicit operator bool() const { return task != nullptr; }
};

// A phase of one site's upload, as the connection pool drives it. A phase says what it needs
// from a free connection; how connections log in, wait and are driven is the pool's business
// (upload/ConnectionPool.h), so the same phase can run on connections driven otherwise.
class PoolPhase
{
public:
    virtual ~PoolPhase();

    // The next step for the free connection link, or none when there is nothing to start now.
    virtual LaneStep next(FtpLink& link) = 0;
    // Whether a Cancel stops the phase; the renames into place go on whatever happens.
    virtual bool cancelable() const { return true; }
};
