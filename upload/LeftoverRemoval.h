#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "upload/PoolPhase.h"

class UploadLedger;

// What a removal of names did: how many it removed, and whether every name is gone. A removal
// the server refuses (an FTP reply 4xx/5xx, SFTP's "no such file") counts as gone: a name of
// ours in the journal may never have been made, and a server that hides it from listings
// (vsftpd's hide_file) may still remove it.
struct LeftoversRemoved
{
    std::size_t removed = 0;
    bool allGone = true;
};

// Before any file: the files that an earlier upload of the site left (absolute names), removed by
// name; a name left when the upload stops, or that a connection lost on the way, is not gone.
// Whatever happens (whatever): also once the upload has stopped, and a Cancel does not stop it,
// for names that must not outlive the map that names them (the kept names of the update before).
class LeftoverRemoval : public PoolPhase
{
public:
    LeftoverRemoval(UploadLedger& ledger, const std::vector<std::string>& names, bool whatever = false);

    LaneStep next(FtpLink& link) override;
    bool cancelable() const override { return !m_whatever; }
    const LeftoversRemoved& outcome() const { return m_outcome; }

private:
    UploadLedger& m_ledger;
    std::deque<std::string> m_names;
    LeftoversRemoved m_outcome;
    bool m_whatever;
};
