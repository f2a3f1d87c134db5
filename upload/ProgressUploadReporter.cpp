/*
 * Passes each upload report straight on to the borrowed ProgressReporter or its view, which must
 * outlive this object.
 */
#include "upload/ProgressUploadReporter.h"

#include "progress/ProgressReporter.h"
#include "progress/ProgressView.h"

bool ProgressUploadReporter::cancelRequested()
{
    return m_progress.m_bCancel;
}

void ProgressUploadReporter::setOperation(const std::string& text)
{
    m_progress.SetOperation(text.c_str());
}

void ProgressUploadReporter::logLine(const std::string& line)
{
    // Adds the line end here, so callers pass bare text: "sent" goes out as "sent\r\n". The joined
    // string lives only until the call returns.
    m_progress.AppendLog((line + "\r\n").c_str());
}

void ProgressUploadReporter::showFileCount(std::size_t number, std::size_t count)
{
    m_progress.view().showFileCount(number, count);
    // Tests whether a site was given, not its number, so site 0 gets its stage too.
    if (m_site)
        m_progress.view().showSiteStage(*m_site, SiteStage::Uploading, number, count);
}

void ProgressUploadReporter::showBytes(std::uint64_t sent, std::uint64_t total)
{
    // Without a site the byte counts are dropped.
    if (m_site)
        m_progress.view().showSiteBytes(*m_site, sent, total);
}

void ProgressUploadReporter::pump()
{
    m_progress.PumpMessages();
}

void ProgressUploadReporter::reportError(const std::string& message, const std::exception* failure,
                                         const std::string& hint)
{
    m_progress.ReportError(message.c_str(), failure, hint);
}

std::string ProgressUploadReporter::newTempFileName()
{
    return m_progress.MakeTempFileName();
}
