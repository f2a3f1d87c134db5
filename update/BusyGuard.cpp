/*
 * Shows the progress view as busy and keeps the reporter's m_nBusy raised by one for the guard's
 * lifetime.
 */
#include "update/BusyGuard.h"

#include "progress/ProgressReporter.h"
#include "progress/ProgressView.h"

BusyGuard::BusyGuard(ProgressReporter& progress)
    : m_progress(progress)
{
    m_progress.view().showBusy(true);
    ++m_progress.m_nBusy;
}

BusyGuard::~BusyGuard()
{
    m_progress.view().showBusy(false);
    --m_progress.m_nBusy;
}
