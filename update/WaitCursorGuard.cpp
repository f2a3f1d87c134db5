/*
 * Pairs switching the view's cursor on and off, even during exception unwinding.
 */
#include "update/WaitCursorGuard.h"

#include "update/ProgressView.h"

WaitCursorGuard::WaitCursorGuard(ProgressView& view)
    : m_view(view)
{
    m_view.setWaitCursor(true);
}

WaitCursorGuard::~WaitCursorGuard()
{
    m_view.setWaitCursor(false);
}
