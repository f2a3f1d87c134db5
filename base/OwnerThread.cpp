/*
 * Debug-only checks that abort the process when a call comes from a thread other than the recorded
 * owner, or while a hand-over is pending.
 */
#include "base/OwnerThread.h"

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void wrongThread(const char* what)
{
    std::fprintf(stderr, "upormiva: %s on a thread that does not own it\n", what);
    std::fflush(stderr);
    std::abort();
}

} // namespace

void OwnerThread::assertOwner(const char* what) const
{
    if (m_handedOver || m_owner != std::this_thread::get_id())
        wrongThread(what);
}

void OwnerThread::moveTo(std::thread::id next)
{
    assertOwner("a move of its owner");
    m_owner = next;
}

void OwnerThread::handOver()
{
    assertOwner("a hand-over");
    m_handedOver = true;
}

void OwnerThread::takeOver()
{
    // The caller need not be the recorded owner, so the flag alone decides here, not assertOwner.
    if (!m_handedOver)
        wrongThread("a take-over of what was not handed over");
    m_handedOver = false;
    m_owner = std::this_thread::get_id();
}

#endif
