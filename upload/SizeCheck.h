#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "upload/PoolPhase.h"

class UploadLedger;

// Once every file has arrived under its temporary name: each one's size as the server holds it,
// from one listing of each folder where the server gives it, else from a size query of its own.
// A size that is neither the bytes sent nor, for a text file, the same text with CR LF line
// ends or without any CR fails the upload. With folder entries (FtpLink::folderEntries) each file keeps the size and
// time its listing gave (UploadJob::held), which a rename keeps, for the site's manifest.
class SizeCheck : public PoolPhase
{
public:
    // listings: where each folder's listing is kept (by folder), for the files' modes; null: none.
    SizeCheck(UploadLedger& ledger, bool folderEntries, std::map<std::string, std::string>* listings = nullptr);

    LaneStep next(FtpLink& link) override;

private:
    enum class Listed { No, Now, Yes };

    LaneStep askSize(std::size_t file, FtpLink& link);
    // listing: the folder's, or null where it could not be listed.
    LaneStep takeListing(std::size_t file, FtpLink& link, const std::string* listing);
    // Each sent file's target in the folder that the listing's names show present or absent.
    void surveyTargets(const std::string& folder, const std::set<std::string>& names);
    void judge(std::size_t file, std::int64_t held);

    UploadLedger& m_ledger;
    bool m_folderEntries;
    std::deque<std::size_t> m_queue;
    std::map<std::string, Listed> m_listed; // by folder: listed, or being listed
    std::map<std::string, std::string>* m_listings;
};
