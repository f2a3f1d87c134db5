/*
 * Gives the optional notices empty bodies, so a view overrides just those it shows; the pure
 * virtual ones it must supply.
 */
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

void ProgressView::showSites(const std::vector<std::string>&)
{
}

void ProgressView::showSiteStage(std::size_t, SiteStage, std::size_t, std::size_t)
{
}

void ProgressView::showSiteBytes(std::size_t, std::uint64_t, std::uint64_t)
{
}

// Goes through the view's own showError, and so returns when that does.
void ProgressView::showSiteError(const std::string& site, const std::string& line)
{
    showError(site + ": " + line);
}
