#pragma once

class ProgressReporter;

// A running update: the button reads "Cancel" and the busy counter is raised while the guard
// lives; on every way out the button reads "Close" again and the counter is lowered.
class BusyGuard
{
public:
    explicit BusyGuard(ProgressReporter& progress);
    ~BusyGuard();
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    ProgressReporter& m_progress;
};
