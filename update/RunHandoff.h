#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "base/OwnerThread.h"

// The way from the site workers of a run (update/SiteWorker.h) to the run's thread, which alone
// touches the view, the log and the boxes: a worker hands over what is to be shown or asked as a
// task, and the run's thread runs the tasks in the order handed, at its pump points. The run's
// thread is the one that made it (m_owner, checked in Debug builds). The queue has one mutex
// (m_mutex); the run's Cancel, which every worker reads, is an atomic.
class RunHandoff
{
public:
    // From a worker: task runs on the run's thread later; returns at once.
    void post(std::function<void()> task);
    // From a worker: task runs on the run's thread, and this returns once it has run (a box
    // closed, a question answered); what task raises is raised here.
    void call(const std::function<void()>& task);
    // On the run's thread: waits up to wait for a task when none is there, then runs every task
    // handed so far, each of them even when one before it throws; then raises what the first
    // posted task that threw raised (a call's task raises in its worker, not here).
    void drain(std::chrono::milliseconds wait);

    std::atomic<bool> canceled{false}; // set by the run's thread only

private:
    OwnerThread m_owner;
    std::mutex m_mutex;
    std::condition_variable m_handed;
    std::deque<std::function<void()>> m_tasks;
};
