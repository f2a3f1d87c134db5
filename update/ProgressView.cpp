/*
 * Supplies bodies that do nothing for the busy and start-timer calls.
 */
#include "update/ProgressView.h"

ProgressView::~ProgressView() = default;

void ProgressView::showBusy(bool)
{
}

void ProgressView::stopStartTimer()
{
}
