#pragma once

#include <cstddef>
#include <memory>
#include <string>

// A file being read from an HTTP or FTP server, or written to an FTP server.
class RemoteFile
{
public:
    virtual ~RemoteFile(); // closes it; never fails

    // The longest line ReadLine gives.
    static constexpr std::size_t kLineLimit = 4096;

    // Bytes up to the next LF, every CR dropped and the LF removed. A longer line is cut after
    // kLineLimit bytes and the rest of it is read and dropped, so what a server sends never makes
    // a line grow without end. False only when no byte was left (text is then empty). Raises
    // TransferError.
    bool ReadLine(std::string& text);
    // Whether the line the last ReadLine gave was cut.
    bool lastLineCut() const;
    // Nothing after the first bytes bytes of the file is read: the file ends there for its
    // reader, and the rest is never fetched.
    void stopReadingAfter(std::size_t bytes);
    // Up to size bytes; fewer is not the end, 0 is. Raises TransferError.
    std::size_t ReadBlock(void* buffer, std::size_t size);
    // Sends every byte or raises TransferError.
    void WriteBlock(const void* data, std::size_t count);
    // Ends a file being written and waits for the server's verdict on it; raises TransferError
    // when the server did not accept the file. A written file that is only closed is not
    // known to have arrived.
    void Finish();
    void Close(); // never fails; a second call does nothing

    class Impl;
    explicit RemoteFile(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
};
