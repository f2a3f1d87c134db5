#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "progress/SiteStage.h"

// What the run's thread does with what a site worker shows (update/SiteWorkerView.h); called on
// the run's thread only, through the run's RunHandoff. site: the site's place in the run.
class SiteOutlet
{
public:
    virtual ~SiteOutlet() = default;

    virtual void logPiece(std::size_t site, const std::string& piece) = 0;
    virtual void operation(std::size_t site, const std::string& text) = 0;
    virtual void fileCount(std::size_t site, std::size_t number, std::size_t count) = 0;
    virtual void stage(std::size_t site, SiteStage stage, std::size_t number, std::size_t count) = 0;
    // The bytes of the site's upload sent of those it sends (ProgressView::showSiteBytes).
    virtual void bytes(std::size_t, std::uint64_t, std::uint64_t) {}
    // Returns once the box is closed.
    virtual void error(std::size_t site, const std::string& line) = 0;
    virtual void information(std::size_t site, const std::string& text) = 0;
    // The worker's last word: its thread has nothing left to do but end.
    virtual void finished(std::size_t site) = 0;
};
