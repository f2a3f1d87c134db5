/*
 * Turns the reporter's calls on a worker's thread into work for the run's thread: what needs no
 * answer is posted, while errors and information block until they have been shown. Cancel travels
 * the other way, from the handoff's flag into the reporter's own.
 */
#include "update/SiteWorkerView.h"

#include "update/RunHandoff.h"
#include "update/SiteOutlet.h"

SiteWorkerView::SiteWorkerView(RunHandoff& handoff, SiteOutlet& outlet, std::size_t site)
    : m_handoff(handoff)
    , m_outlet(outlet)
    , m_site(site)
{
}

void SiteWorkerView::watchCancel(bool& cancelRequest)
{
    // The pointer is kept, so the flag must outlive later calls on this view. Copying at once
    // catches a Cancel raised earlier.
    m_cancelRequest = &cancelRequest;
    copyCancel();
}

void SiteWorkerView::showSite(const std::string&)
{
    // The run's thread shows the site that holds the log.
}

void SiteWorkerView::showOperation(const std::string& text)
{
    // Captured by value, since the worker goes on and text may be gone when this runs.
    m_handoff.post([outlet = &m_outlet, site = m_site, text] { outlet->operation(site, text); });
    copyCancel();
}

void SiteWorkerView::showLog(const std::string& wholeLog)
{
    // With 60 bytes handed over and a log of 100, the last 40 go out and the mark becomes 100; an
    // unchanged log posts nothing. This relies on the log only growing.
    if (wholeLog.size() > m_logHanded) {
        m_handoff.post([outlet = &m_outlet, site = m_site, piece = wholeLog.substr(m_logHanded)] {
            outlet->logPiece(site, piece);
        });
        m_logHanded = wholeLog.size();
    }
    copyCancel();
}

void SiteWorkerView::showError(const std::string& line)
{
    m_handoff.call([this, &line] { m_outlet.error(m_site, line); });
    copyCancel();
}

void SiteWorkerView::showInformation(const std::string& text)
{
    m_handoff.call([this, &text] { m_outlet.information(m_site, text); });
    copyCancel();
}

void SiteWorkerView::pumpMessages()
{
    copyCancel();
}

void SiteWorkerView::showFileCount(std::size_t number, std::size_t count)
{
    m_handoff.post([outlet = &m_outlet, site = m_site, number, count] { outlet->fileCount(site, number, count); });
}

void SiteWorkerView::showSiteStage(std::size_t index, SiteStage stage, std::size_t number, std::size_t count)
{
    m_handoff.post([outlet = &m_outlet, index, stage, number, count] { outlet->stage(index, stage, number, count); });
}

void SiteWorkerView::showSiteBytes(std::size_t index, std::uint64_t sent, std::uint64_t total)
{
    m_handoff.post([outlet = &m_outlet, index, sent, total] { outlet->bytes(index, sent, total); });
}

void SiteWorkerView::copyCancel()
{
    // Only ever raises the request, never clears it.
    if (m_cancelRequest != nullptr && m_handoff.canceled.load())
        *m_cancelRequest = true;
}
