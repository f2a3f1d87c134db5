#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "upload/PoolPhase.h"

class UploadLedger;

// Before any file: the files that an earlier upload of the site left (absolute names), removed.
// Whatever happens (whatever): also once the upload has stopped, and a Cancel does not stop it,
// for names that must not outlive the map that names them (the kept names of the update before).
class LeftoverRemoval : public PoolPhase
{
public:
    LeftoverRemoval(UploadLedger& ledger, const std::vector<std::string>& names, bool whatever = false);

    LaneStep next(FtpLink& link) override;
    bool cancelable() const override { return !m_whatever; }
    std::size_t removed() const { return m_removed; }

private:
    UploadLedger& m_ledger;
    std::deque<std::string> m_names;
    std::size_t m_removed = 0;
    bool m_whatever;
};
