#pragma once

class ProgressView;

// The busy cursor for as long as the guard lives.
class WaitCursorGuard
{
public:
    explicit WaitCursorGuard(ProgressView& view);
    ~WaitCursorGuard();
    WaitCursorGuard(const WaitCursorGuard&) = delete;
    WaitCursorGuard& operator=(const WaitCursorGuard&) = delete;

private:
    ProgressView& m_view;
};
