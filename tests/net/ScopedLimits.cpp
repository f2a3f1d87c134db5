/*
 * Copies the shared limits on construction and assigns them back on destruction.
 */
#include "tests/net/ScopedLimits.h"

ScopedLimits::ScopedLimits()
    : m_saved(TransferLimits::current())
{
}

ScopedLimits::~ScopedLimits()
{
    // Overwrites the whole object, so changes made without this guard go too.
    TransferLimits::current() = m_saved;
}
