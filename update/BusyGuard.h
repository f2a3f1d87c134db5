#pragma once

class ProgressReporter;

// A running update: the busy counter is raised and the view shows the run as busy while the
// guard lives; on every way out the counter is lowered and the view shows the run as over.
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
