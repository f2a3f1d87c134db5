#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "net/FtpLink.h"
#include "net/LineEndNormalizer.h"
#include "net/RemoteFile.h"
#include "net/TransferChannel.h"
#include "net/TransferError.h"

// The streaming side of a RemoteFile: one transfer on a channel, read through a bounded buffer
// (libcurl is paused while the buffer is full) or written through a pending buffer that libcurl
// drains as the server takes it.
class RemoteFile::Impl
{
public:
    enum class Direction { Read, Write };
    // Words a failed transfer: the server's answer where it gave one, else libcurl's text.
    using Describe = std::function<TransferError(CURLcode)>;

    // The channel is prepared for this one transfer (address, mode); the data callbacks are ours.
    Impl(std::shared_ptr<TransferChannel> channel, Direction direction, Describe describe);
    // A file opened through a link: a read closed early still drains a short rest, so that the
    // connection stays usable; a write goes out as text with LF line ends.
    static std::unique_ptr<Impl> ofLink(std::shared_ptr<TransferChannel> channel, FtpLink::Access access,
                                        Describe describe);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void watchHttpHeaders();     // keeps the final status and waits for it in open()
    void normalizeLineEnds();    // writes go out as text: CR LF becomes LF before libcurl adds the CR
    void drainOnClose(std::size_t bytes); // a read closed early finishes the transfer if little is left

    // Starts the transfer and waits until it is under way: a body byte or its end (and for HTTP
    // the headers), or for writing the server asking for data. Raises when it failed before.
    void open();
    long httpStatus() const { return m_httpStatus; }
    const std::string& httpReason() const { return m_httpReason; }

    bool readLine(std::string& text);
    bool lastLineCut() const { return m_lineCut; }
    void stopReadingAfter(std::size_t bytes);
    std::size_t readBlock(void* buffer, std::size_t size);
    void writeBlock(const void* data, std::size_t count);
    void finish();
    void close() noexcept;

private:
    static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* self);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    bool fill();      // at least one unread byte, or false at the end; raises on a failure
    void pushOut();   // waits until libcurl has taken every pending byte
    void resumeReceiving();
    void resumeSending();
    [[noreturn]] void raiseEnded();
    void requireOpen(Direction direction) const;
    void release(); // gives the channel back, once

    std::shared_ptr<TransferChannel> m_channel;
    Direction m_direction;
    Describe m_describe;
    bool m_started = false;
    bool m_holding = false;
    bool m_closed = false;
    bool m_finished = false;

    std::string m_in;
    std::size_t m_inPos = 0;
    bool m_receivePaused = false;
    bool m_discard = false;
    std::size_t m_drainBudget = 0;
    std::size_t m_discarded = 0;
    bool m_lineCut = false;
    std::size_t m_readLimit = 0; // 0: none
    std::size_t m_received = 0;
    bool m_limitReached = false;

    bool m_watchHeaders = false;
    bool m_headersDone = false;
    long m_httpStatus = 0;
    std::string m_httpReason;

    std::string m_out;
    std::size_t m_outPos = 0;
    bool m_sendPaused = false;
    bool m_eof = false;
    bool m_serverReady = false;
    bool m_text = false;
    LineEndNormalizer m_normalizer;
};
