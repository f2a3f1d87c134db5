#include "progress/ProgressView.h"

ProgressView::~ProgressView() = default;

void ProgressView::showSiteName(const std::string&)
{
}

void ProgressView::showBusy(bool)
{
}

void ProgressView::stopStartTimer()
{
}

void ProgressView::showFileCount(std::size_t, std::size_t)
{
}
