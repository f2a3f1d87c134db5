#pragma once

#include <cstddef>
#include <optional>

#include "upload/UploadReporter.h"

class ProgressReporter;

// The upload's reports onto the run's progress reporting, in the thread that owns it.
class ProgressUploadReporter : public UploadReporter
{
public:
    // site: the site's place in the run, when the view is to see each file count as the site's
    // stage (SiteStage::Uploading).
    explicit ProgressUploadReporter(ProgressReporter& progress, std::optional<std::size_t> site = std::nullopt)
        : m_progress(progress)
        , m_site(site)
    {
    }

    bool cancelRequested() override;
    void setOperation(const std::string& text) override;
    void logLine(const std::string& line) override;
    void showFileCount(std::size_t number, std::size_t count) override;
    // Shown as the site's (ProgressView::showSiteBytes), when the reporter has a site.
    void showBytes(std::uint64_t sent, std::uint64_t total) override;
    void pump() override;
    void reportError(const std::string& message, const std::exception* failure, const std::string& hint) override;
    std::string newTempFileName() override;

private:
    ProgressReporter& m_progress;
    std::optional<std::size_t> m_site;
};
