#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "upload/PoolPhase.h"

class UploadLedger;

// The files on their way up, in the package's order, one after another: while one has its
// folders made (each missing level once) or its template looked for, the next waits. So every
// folder exists before any file in it is sent, and the site owner's template is known to be there
// or not before anything is sent in its place. Each file's extracted copy goes once it is done
// with.
class FileUploads : public PoolPhase
{
public:
    explicit FileUploads(UploadLedger& ledger);

    void add(std::size_t file); // a file of the ledger, queued
    LaneStep next(FtpLink& link) override;

    bool queued() const { return !m_queue.empty(); }
    // The bytes of the extracted copies that wait for a connection.
    std::uint64_t waitingBytes() const { return m_waitingBytes; }

private:
    LaneStep makeFolders(std::size_t file, FtpLink& link, std::size_t folder);
    LaneStep lookForTemplate(std::size_t file, FtpLink& link);
    LaneStep send(std::size_t file, FtpLink& link);
    void release(std::size_t file);
    bool preparing() const;

    UploadLedger& m_ledger;
    std::deque<std::size_t> m_queue;
    std::uint64_t m_waitingBytes = 0;
};
