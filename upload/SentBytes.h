#pragma once

#include <chrono>
#include <cstdint>

class UploadLedger;
class UploadReporter;

// How many bytes of one site's upload have gone up of how many it sends, for the reporter
// (UploadReporter::showBytes). The bytes to send are the sizes as sent of the files the upload
// was given, but those the site keeps as its own templates; they are known only once every file
// of the package has been given (allGiven), since files the site holds unchanged are left out as
// the package is read. Sent are the bytes of the files that have arrived and what the files on
// their way have sent so far. Looked at and shown at most once each kEvery, at once when the
// total is first known and when asked to (the upload's end); what is shown never goes back (a
// transfer that starts again counts from 0). One owner: the thread that drives the upload.
class SentBytes
{
public:
    explicit SentBytes(UploadReporter& reporter);

    void allGiven() { m_allGiven = true; }
    // onTheWay: what the files being sent have sent so far (ConnectionPool::bytesOnTheWay).
    // now: whether to look even before kEvery has passed.
    void update(const UploadLedger& ledger, std::uint64_t onTheWay, bool now = false);

    static constexpr std::chrono::milliseconds kEvery{250};

private:
    UploadReporter& m_reporter;
    bool m_allGiven = false;
    bool m_shown = false;
    std::uint64_t m_sent = 0;
    std::uint64_t m_total = 0;
    std::chrono::steady_clock::time_point m_lastLook;
};
