#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "upload/PoolPhase.h"

class UploadLedger;

// Once the sizes are right and before the renames: each file under its temporary name gets the
// permission bits of the file it replaces, and a new file 0644, or the broader bits that the old
// files of its folder share, so that a host's umask (OpenSSH's internal-sftp -u 077, vsftpd's
// local_umask) never leaves the album unreadable. One long listing of each folder shows both;
// only a file whose bits differ is changed (FTP's SITE CHMOD, SFTP's setstat). The first change
// on a host goes alone: one that the server refuses is the last asked of it in the run, and
// where a file then reads narrower than the one it replaces the upload fails before any rename,
// so the site stays as it was.
class FileModes : public PoolPhase
{
public:
    // refused: the host refused a change of mode earlier in the run. listings: the folders'
    // listings the size check made (by folder); a folder whose listing gives no mode of the
    // upload's names is listed again with LIST -a.
    FileModes(UploadLedger& ledger, bool refused, std::map<std::string, std::string> listings = {});

    LaneStep next(FtpLink& link) override;

    // Called once when the host refuses its first change of mode.
    std::function<void()> onRefused;

private:
    struct Change
    {
        std::size_t file = 0;
        int have = 0;         // the temporary name's bits as listed
        int wanted = 0;
        bool replaces = false; // the bits are those of the file it replaces
    };
    enum class Probe { NotYet, Asking, Works, Refused };

    // entries: the folder entries' listing, for a link that has no LIST (SFTP).
    LaneStep list(const std::string& folder, FtpLink& link, bool entries = false);
    // false: the listing gives no mode of any of the upload's names in the folder.
    bool takeListing(const std::string& folder, const std::string& listing);
    LaneStep change(Change wanted, FtpLink& link);
    // The server changed nothing: a file that reads narrower than the one it replaces fails.
    void judge(const Change& unchanged, const std::string& why);

    UploadLedger& m_ledger;
    std::deque<std::string> m_folders; // not listed yet
    std::deque<Change> m_changes;
    Probe m_probe;
    std::string m_refusal; // the server's words on the refused first change
};

// The permission bits of each regular file a listing names, by name: a long listing's letters
// ("-rw-r--r-- 1 u g 12 Jan  5 05:00 name", FTP's LIST and SFTP's directory reads) or an MLSD
// unix.mode fact ("type=file;UNIX.mode=0644; name", as ProFTPD and Pure-FTPd give it).
std::map<std::string, int> listedModes(const std::string& listing);
