/*
 * Runs one transfer on the caller's thread and turns libcurl's callbacks into blocking reads and
 * writes; open() has to come before either. Received bytes go through onWrite into m_in, where
 * fill() waits for them on behalf of readLine() and readBlock(). Written bytes go into m_out, and
 * pushOut() drives libcurl until onRead has handed them over. A callback that has no room or no
 * data pauses the transfer, and the waiting loops lift that pause before they go on. The channel
 * goes back through release(), whichever of finish() and close() gets there first.
 */
#include "net/RemoteFileImpl.h"

#include <algorithm>
#include <cstring>

#include "base/Translation.h"

namespace {
// How much received data waits for the reader before libcurl is paused.
constexpr std::size_t kReadAhead = 64 * 1024;
// A link's download closed early is read to its end when no more than this is left of it,
// which keeps an FTP server's control connection; a longer rest is cut off.
constexpr std::size_t kDrainOnClose = 1024 * 1024;

TransferError notOpen()
{
    return TransferError(CURLE_BAD_FUNCTION_ARGUMENT, "The remote file is not open for this operation");
}
} // namespace

RemoteFile::Impl::Impl(std::shared_ptr<TransferChannel> channel, Direction direction, Describe describe)
    : m_channel(std::move(channel))
    , m_direction(direction)
    , m_describe(std::move(describe))
{
    // libcurl keeps this as a raw pointer for the callbacks, so the object must stay at its
    // address while the transfer runs.
    CURL* e = m_channel->easy();
    if (m_direction == Direction::Read) {
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    } else {
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, this);
    }
}

RemoteFile::Impl::~Impl()
{
    close();
}

std::unique_ptr<RemoteFile::Impl> RemoteFile::Impl::ofLink(std::shared_ptr<TransferChannel> channel,
                                                           FtpLink::Access access, Describe describe)
{
    const bool reading = access == FtpLink::Access::Read;
    auto file = std::make_unique<Impl>(std::move(channel), reading ? Direction::Read : Direction::Write,
                                       std::move(describe));
    if (reading)
        file->drainOnClose(kDrainOnClose);
    else
        file->normalizeLineEnds();
    return file;
}

void RemoteFile::Impl::watchHttpHeaders()
{
    // Call it before open(), which otherwise takes the first body byte, not the final status, as
    // the sign that the transfer is under way.
    m_watchHeaders = true;
    curl_easy_setopt(m_channel->easy(), CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(m_channel->easy(), CURLOPT_HEADERDATA, this);
}

void RemoteFile::Impl::normalizeLineEnds()
{
    m_text = true;
}

void RemoteFile::Impl::drainOnClose(std::size_t bytes)
{
    m_drainBudget = bytes;
}

void RemoteFile::Impl::open()
{
    // Driven here: the reads and writes below pause and resume libcurl on this thread.
    m_channel->startInline();
    // Set before the wait below, so that after a failure there close() still finds a started
    // transfer and gives the channel back.
    m_started = true;
    m_holding = true;
    m_channel->holdStream([this] { close(); });
    const auto ready = [this] {
        return m_direction == Direction::Write ? m_serverReady
            : m_watchHeaders                   ? m_headersDone
                                               : m_inPos < m_in.size() || m_receivePaused;
    };
    // ready() is asked again after perform(), because a callback may just have made it true and
    // waiting then could block for nothing.
    while (!ready() && !m_channel->ended()) {
        if (!m_channel->perform() && !ready())
            m_channel->wait();
    }
    if (ready())
        return;
    if (m_channel->result() != CURLE_OK)
        raiseEnded();
    // The result is CURLE_OK here but onRead never ran, so raiseEnded() reports that the bytes
    // were not sent.
    if (m_direction == Direction::Write)
        raiseEnded();
    // A read that ended at once: an empty body, kept for the reader to see.
}

std::size_t RemoteFile::Impl::onWrite(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* file = static_cast<Impl*>(self);
    const std::size_t total = size * count;
    if (file->m_discard) {
        file->m_discarded += total;
        return total;
    }
    if (file->m_limitReached) {
        // Beyond the limit: the transfer waits, paused, until the file is closed.
        file->m_receivePaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Checked before the append, so one delivery may pass the mark: with 65535 bytes unread a
    // block of 16384 is still taken, which makes 81919. A refused block is not lost, as libcurl
    // keeps it and delivers it after the resume.
    if (file->m_in.size() - file->m_inPos >= kReadAhead) {
        file->m_receivePaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Bytes already read are dropped when none are left unread, or once 64 KiB of them have piled
    // up, so the unread rest is not moved for every block.
    if (file->m_inPos == file->m_in.size()) {
        file->m_in.clear();
        file->m_inPos = 0;
    } else if (file->m_inPos >= kReadAhead) {
        file->m_in.erase(0, file->m_inPos);
        file->m_inPos = 0;
    }
    std::size_t keep = total;
    // With a limit of 1000, 900 bytes received and 300 arriving, keep is 100 and the limit is
    // reached. The function still returns 300, since libcurl takes a smaller count as a write
    // error.
    if (file->m_readLimit != 0 && file->m_received + total >= file->m_readLimit) {
        keep = file->m_readLimit > file->m_received ? file->m_readLimit - file->m_received : 0;
        file->m_limitReached = true;
    }
    file->m_received += keep;
    file->m_in.append(data, keep);
    return total;
}

std::size_t RemoteFile::Impl::onRead(char* buffer, std::size_t size, std::size_t count, void* self)
{
    auto* file = static_cast<Impl*>(self);
    // The first call is what open() waits for when writing.
    file->m_serverReady = true;
    const std::size_t room = size * count;
    if (file->m_outPos < file->m_out.size()) {
        const std::size_t n = std::min(room, file->m_out.size() - file->m_outPos);
        std::memcpy(buffer, file->m_out.data() + file->m_outPos, n);
        file->m_outPos += n;
        if (file->m_outPos == file->m_out.size()) {
            file->m_out.clear();
            file->m_outPos = 0;
        }
        return n;
    }
    // Returning 0 ends the upload, so it has to wait for finish() to set m_eof; until then an
    // empty buffer only pauses.
    if (file->m_eof)
        return 0;
    file->m_sendPaused = true;
    return CURL_READFUNC_PAUSE;
}

std::size_t RemoteFile::Impl::onHeader(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* file = static_cast<Impl*>(self);
    const std::size_t total = size * count;
    std::string line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // A new status line discards what the previous response left. For "HTTP/1.1 404 Not Found" the
    // blanks are at 8 and 12, so the reason is "Not Found"; without a second blank it stays empty.
    if (line.rfind("HTTP/", 0) == 0) {
        file->m_headersDone = false;
        file->m_httpReason.clear();
        const auto codeAt = line.find(' ');
        if (codeAt != std::string::npos) {
            const auto reasonAt = line.find(' ', codeAt + 1);
            if (reasonAt != std::string::npos)
                file->m_httpReason = line.substr(reasonAt + 1);
        }
    } else if (line.empty()) {
        // The blank line ends one response; a proxy's CONNECT answer and 1xx answers are not final.
        long code = 0;
        curl_easy_getinfo(file->m_channel->easy(), CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            file->m_httpStatus = code;
            file->m_headersDone = true;
        }
    }
    return total;
}

void RemoteFile::Impl::resumeReceiving()
{
    // Cleared before the call, because libcurl may run onWrite inside curl_easy_pause; a pause set
    // there would be lost if the flag were cleared afterwards.
    m_receivePaused = false;
    curl_easy_pause(m_channel->easy(), CURLPAUSE_CONT);
}

void RemoteFile::Impl::resumeSending()
{
    // The same order as in resumeReceiving(), so a new pause from onRead is not overwritten.
    m_sendPaused = false;
    curl_easy_pause(m_channel->easy(), CURLPAUSE_CONT);
}

void RemoteFile::Impl::raiseEnded()
{
    const CURLcode result = m_channel->result();
    if (result != CURLE_OK)
        throw m_describe(result);
    throw TransferError(CURLE_SEND_ERROR, translated("net", "The server ended the transfer before every byte was sent"));
}

void RemoteFile::Impl::requireOpen(Direction direction) const
{
    // A transfer that has ended still passes, so the bytes left in m_in can be read until close().
    if (m_closed || m_finished || m_direction != direction || !m_started)
        throw notOpen();
}

bool RemoteFile::Impl::fill()
{
    while (m_inPos == m_in.size() && !m_limitReached) {
        // A paused transfer delivers nothing, so the pause is lifted before any wait. The loop
        // condition is then checked again, as the resume itself may have brought bytes.
        if (m_receivePaused) {
            resumeReceiving();
            continue;
        }
        if (m_channel->ended())
            break;
        if (!m_channel->perform() && m_inPos == m_in.size() && !m_receivePaused)
            m_channel->wait();
    }
    // Bytes that came before a failure are given out first; the failure is raised by a later call
    // that finds the buffer empty.
    if (m_inPos < m_in.size())
        return true;
    if (m_limitReached)
        return false;
    if (m_channel->result() != CURLE_OK)
        throw m_describe(m_channel->result());
    return false;
}

void RemoteFile::Impl::stopReadingAfter(std::size_t bytes)
{
    m_readLimit = bytes;
    if (bytes == 0 || m_received < bytes)
        return;
    // Bytes that came in with the opening, before there was a limit: only the first ones count.
    const std::size_t excess = m_received - bytes;
    // With 5000 bytes received, 1000 of them read, and a limit of 3000, the excess is 2000 and
    // m_in shrinks from 5000 to 3000, leaving 2000 to read. The min() keeps the cut from reaching
    // below m_inPos when the reader is already past the limit.
    m_in.resize(m_in.size() - std::min(excess, m_in.size() - m_inPos));
    m_received = bytes;
    m_limitReached = true;
}

bool RemoteFile::Impl::readLine(std::string& text)
{
    requireOpen(Direction::Read);
    text.clear();
    m_lineCut = false;
    bool any = false;
    for (;;) {
        // A last line without LF still returns true, because any was set when its bytes were
        // taken. An empty line also returns true, with empty text; only a call that finds no byte
        // at all returns false.
        if (m_inPos == m_in.size() && !fill())
            return any;
        const char* start = m_in.data() + m_inPos;
        const std::size_t available = m_in.size() - m_inPos;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', available));
        const std::size_t take = lf != nullptr ? static_cast<std::size_t>(lf - start) : available;
        for (std::size_t i = 0; i < take; ++i) {
            if (start[i] == '\r')
                continue;
            // A line of exactly 4096 bytes is not cut; the next byte other than CR sets m_lineCut.
            // CRs do not count towards the limit.
            if (text.size() < RemoteFile::kLineLimit)
                text.push_back(start[i]);
            else
                m_lineCut = true;
        }
        any = true;
        m_inPos += take;
        if (lf != nullptr) {
            ++m_inPos;
            return true;
        }
    }
}

std::size_t RemoteFile::Impl::readBlock(void* buffer, std::size_t size)
{
    requireOpen(Direction::Read);
    // A size of 0 returns without waiting, so that 0 says nothing about the end of the file.
    if (size == 0 || !fill())
        return 0;
    const std::size_t n = std::min(size, m_in.size() - m_inPos);
    std::memcpy(buffer, m_in.data() + m_inPos, n);
    m_inPos += n;
    return n;
}

void RemoteFile::Impl::writeBlock(const void* data, std::size_t count)
{
    requireOpen(Direction::Write);
    // Once the transfer has ended nothing calls onRead any more, so new bytes would stay in m_out.
    if (m_channel->ended())
        raiseEnded();
    const auto* bytes = static_cast<const char*>(data);
    if (m_text)
        m_normalizer.append(bytes, count, m_out);
    else
        m_out.append(bytes, count);
    pushOut();
}

void RemoteFile::Impl::pushOut()
{
    // Before finish() the loop ends when libcurl has taken all pending bytes. With m_eof set it
    // goes on until the transfer has ended, because the server's verdict comes after the last
    // byte.
    while (m_outPos < m_out.size() || (m_eof && !m_channel->ended())) {
        if (m_sendPaused) {
            resumeSending();
            continue;
        }
        if (m_channel->ended())
            break;
        if (!m_channel->perform() && !m_sendPaused)
            m_channel->wait();
    }
    if (m_outPos < m_out.size())
        raiseEnded();
}

void RemoteFile::Impl::finish()
{
    if (m_direction != Direction::Write || m_finished || m_closed || !m_started)
        return;
    // Set before anything can throw, so that close() after a failed finish() only releases the
    // channel and does not try again.
    m_finished = true;
    if (m_text)
        m_normalizer.finish(m_out);
    m_eof = true;
    pushOut();
    release();
    if (m_channel->result() != CURLE_OK)
        throw m_describe(m_channel->result());
}

void RemoteFile::Impl::close() noexcept
{
    if (m_closed)
        return;
    try {
        if (m_started && m_direction == Direction::Write && !m_finished) {
            // Called for its effect: an unfinished write is completed, and its failure ends in the
            // catch below.
            finish();
        } else if (m_started && m_direction == Direction::Read && m_drainBudget > 0 && !m_limitReached) {
            // Ending a download early costs an FTP server's control connection; a short rest is
            // cheaper to read and throw away.
            m_discard = true;
            m_in.clear();
            m_inPos = 0;
            // The budget counts bytes dropped here, not those that waited in m_in. With 300 KiB to
            // come the transfer reaches its end; with 5 MiB the loop gives up after about 1 MiB
            // and release() stops the transfer.
            while (!m_channel->ended() && m_discarded < m_drainBudget) {
                if (m_receivePaused) {
                    resumeReceiving();
                    continue;
                }
                if (!m_channel->perform())
                    m_channel->wait();
            }
        }
    } catch (...) {
        // Closing never fails; a transfer that failed on the way is simply over.
    }
    // Set after a failure too, so later reads and writes are refused and a second close() returns
    // at once.
    m_closed = true;
    release();
}

void RemoteFile::Impl::release()
{
    if (m_holding) {
        // Cleared before the channel is touched, so a repeated or nested call does nothing;
        // finish(), close() and the destructor all lead here.
        m_holding = false;
        m_channel->stop();
        m_channel->dropStream();
    }
}
