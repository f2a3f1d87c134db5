#include "upload/SentBytes.h"

#include <algorithm>

#include "upload/UploadLedger.h"
#include "upload/UploadReporter.h"

SentBytes::SentBytes(UploadReporter& reporter)
    : m_reporter(reporter)
{
}

void SentBytes::update(const UploadLedger& ledger, std::uint64_t onTheWay, bool now)
{
    if (!m_allGiven)
        return;
    // Each look goes over every file: at most a few times a second, however often the upload pumps.
    const auto at = std::chrono::steady_clock::now();
    if (m_shown && !now && at - m_lastLook < kEvery)
        return;
    m_lastLook = at;
    std::uint64_t total = 0;
    std::uint64_t arrived = 0;
    for (const UploadLedger::File& file : ledger.files()) {
        if (file.state == FileState::NotSent)
            continue; // kept as the site's own template, or never sent: not among the bytes to send
        total += file.job.sentBytes;
        if (file.state == FileState::Sent || file.state == FileState::InPlace)
            arrived += file.job.sentBytes;
    }
    const std::uint64_t sent = std::min(std::max(m_sent, arrived + onTheWay), total);
    if (m_shown && sent == m_sent && total == m_total)
        return;
    m_shown = true;
    m_sent = sent;
    m_total = total;
    m_reporter.showBytes(sent, total);
}
