#pragma once

#include "net/TransferLimits.h"

// Lets a test change the transfer limits in force and puts the old ones back at its end.
class ScopedLimits
{
public:
    ScopedLimits();
    ~ScopedLimits();
    ScopedLimits(const ScopedLimits&) = delete;
    ScopedLimits& operator=(const ScopedLimits&) = delete;

    TransferLimits* operator->() { return &TransferLimits::current(); }

private:
    TransferLimits m_saved;
};
