#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "net/FolderEntries.h"
#include "upload/PoolPhase.h"

class UploadLedger;

// The files on their way up, in the package's order, one after another; a free connection takes
// the first one in the mode of its last transfer (ASCII or binary) where one waits. While one has
// its folders made (each missing level once) or its template looked for, the next waits. So every
// folder exists before any file in it is sent, and the site owner's template is known to be there
// or not before anything is sent in its place; where the server gives no reliable answer, the
// site's own is kept. Each file's extracted copy goes once it is done with.
class FileUploads : public PoolPhase
{
public:
    explicit FileUploads(UploadLedger& ledger);

    void add(std::size_t file); // a file of the ledger, queued
    LaneStep next(FtpLink& link) override;

    bool queued() const { return !m_queue.empty(); }
    // Called when the server gave no reliable answer whether a template exists at the path.
    std::function<void(const std::string& path)> onDoubt;
    // Listings of the site's folders (absolute, with their "/") that the run already has: a
    // template they name is the site's own, with no question to the server. Borrowed.
    void knowFolders(const std::map<std::string, FolderEntries>* folders) { m_siteFolders = folders; }
    // The bytes of the extracted copies that wait for a connection.
    std::uint64_t waitingBytes() const { return m_waitingBytes; }

private:
    LaneStep makeFolders(std::size_t file, FtpLink& link, std::size_t folder);
    LaneStep lookForTemplate(std::size_t file, FtpLink& link);
    LaneStep send(std::size_t file, FtpLink& link);
    void keepTemplate(std::size_t file); // the site's own template stays; the file is done with
    void release(std::size_t file);
    bool preparing() const;

    UploadLedger& m_ledger;
    std::deque<std::size_t> m_queue;
    std::uint64_t m_waitingBytes = 0;
    const std::map<std::string, FolderEntries>* m_siteFolders = nullptr;
};
