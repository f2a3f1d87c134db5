#include "upload/FileModes.h"

#include <charconv>

#include <cctype>
#include <curl/curl.h>
#include <set>
#include <utility>
#include <vector>

#include "base/AsciiCase.h"
#include "base/Translation.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/UploadLedger.h"

namespace {

constexpr int kNewFileMode = 0644;
constexpr int kReadBits = 0444;

std::string folderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

// "rw-r--r--" and the like: the nine letters after the type.
int modeOfLetters(const std::string& letters)
{
    int mode = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        const char c = letters[i];
        const int bit = 1 << (8 - i);
        const std::size_t role = i % 3;
        if ((role == 0 && c == 'r') || (role == 1 && c == 'w') || (role == 2 && (c == 'x' || c == 's' || c == 't')))
            mode |= bit;
    }
    return mode;
}

std::string lettersOf(int mode)
{
    std::string letters = "rwxrwxrwx";
    for (std::size_t i = 0; i < 9; ++i)
        if ((mode & (1 << (8 - i))) == 0)
            letters[i] = '-';
    return letters;
}

// An MLSD line's name and the permission bits of its unix.mode fact, for a file; -1 for none.
// The permission bits of an MLSD "unix.mode=0644" fact (lower case); -1 for any other fact. Only
// octal digits, as many as a server may write ("0644", "100644"), never more than a number holds.
int unixModeFact(const std::string& fact)
{
    const std::string name = "unix.mode=";
    if (fact.size() <= name.size() || fact.size() > name.size() + 6 || fact.compare(0, name.size(), name) != 0
        || fact.find_first_not_of("01234567", name.size()) != std::string::npos)
        return -1;
    int value = 0;
    std::from_chars(fact.data() + name.size(), fact.data() + fact.size(), value, 8);
    return value & 0777;
}

std::pair<std::string, int> machineListingMode(const std::string& line)
{
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || line.find('=') > space)
        return {{}, -1};
    bool file = false;
    int mode = -1;
    for (std::size_t at = 0; at < space;) {
        std::size_t end = line.find(';', at);
        if (end == std::string::npos || end > space)
            end = space;
        const std::string fact = asciiLower(line.substr(at, end - at));
        at = end + 1;
        file = file || fact == "type=file";
        if (const int bits = unixModeFact(fact); bits >= 0)
            mode = bits;
    }
    // A line that ends at the blank before the name names nothing.
    const bool named = space + 1 < line.size();
    return {file && named ? line.substr(space + 1) : std::string(), file && named ? mode : -1};
}

} // namespace

std::map<std::string, int> listedModes(const std::string& listing)
{
    std::map<std::string, int> modes;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (const auto [name, mode] = machineListingMode(line); mode >= 0) {
            modes[name] = mode;
            continue;
        }
        if (line.size() < 11 || line[0] != '-' || line.find_first_not_of("rwxsStT-", 1) < 10)
            continue;
        // Eight fields before the name: the letters, links, owner, group, size and the time's three.
        std::size_t at = 0;
        for (int field = 0; field < 8 && at != std::string::npos; ++field) {
            at = line.find_first_not_of(' ', at);
            at = at == std::string::npos ? at : line.find(' ', at);
        }
        if (at == std::string::npos || (at = line.find_first_not_of(' ', at)) == std::string::npos)
            continue;
        modes[line.substr(at)] = modeOfLetters(line.substr(1, 9));
    }
    return modes;
}

FileModes::FileModes(UploadLedger& ledger, bool refused, std::map<std::string, std::string> listings)
    : m_ledger(ledger)
    , m_probe(refused ? Probe::Refused : Probe::NotYet)
{
    std::set<std::string> folders;
    for (const std::size_t file : ledger.filesIn({FileState::Sending, FileState::Sent})) {
        const std::string folder = folderOf(ledger.file(file).job.sentTo);
        if (!folders.insert(folder).second)
            continue;
        const auto listed = listings.find(folder);
        if (listed == listings.end() || !takeListing(folder, listed->second))
            m_folders.push_back(folder);
    }
}

LaneStep FileModes::next(FtpLink& link)
{
    if (m_ledger.stopped())
        return {};
    if (!m_folders.empty()) {
        const std::string folder = m_folders.front();
        m_folders.pop_front();
        return list(folder, link);
    }
    // The first change on the host tells whether it changes any: the others wait for it.
    if (m_changes.empty() || m_probe == Probe::Asking)
        return {};
    const Change next = m_changes.front();
    m_changes.pop_front();
    if (m_probe == Probe::NotYet)
        m_probe = Probe::Asking;
    return change(next, link);
}

LaneStep FileModes::list(const std::string& folder, FtpLink& link, bool entries)
{
    LaneStep step;
    // FTP's LIST -a words its long listing as ls -l does; SFTP's directory read, its folder
    // entries, too.
    step.task = entries ? link.beginFolderEntries(folder) : link.beginListing(folder);
    step.then = [this, folder, &link, entries](LinkTask& ended) -> LaneStep {
        if (!entries && ended.failure().source == LinkFailure::Source::Curl && ended.failure().code == CURLE_NOT_BUILT_IN)
            return list(folder, link, true);
        // Only the modes depend on it: a folder that cannot be listed keeps its files as they came.
        if (ended.succeeded())
            (void)takeListing(folder, ended.text);
        return {};
    };
    return step;
}

bool FileModes::takeListing(const std::string& folder, const std::string& listing)
{
    const std::map<std::string, int> modes = listedModes(listing);
    const auto modeOf = [&](const std::string& path) {
        const auto found = modes.find(path.substr(folder.size()));
        return found == modes.end() ? -1 : found->second;
    };
    std::vector<Change> files;
    int shared = 0777; // the bits every old file of the folder has
    bool anyOld = false;
    for (const std::size_t file : m_ledger.filesIn({FileState::Sending, FileState::Sent})) {
        const UploadJob& job = m_ledger.file(file).job;
        if (folderOf(job.sentTo) != folder)
            continue;
        const int have = modeOf(job.sentTo);
        const int old = job.isTemplate ? -1 : modeOf(job.remotePath);
        if (old >= 0) {
            shared &= old;
            anyOld = true;
        }
        // A name the listing leaves out (a server that shows no dot files) is left as it came.
        if (have >= 0)
            files.push_back({file, have, old, old >= 0});
    }
    if (files.empty())
        return false;
    const int newMode = anyOld && (shared & kNewFileMode) == kNewFileMode ? shared : kNewFileMode;
    for (Change& c : files) {
        if (!c.replaces)
            c.wanted = newMode;
        if (c.have == c.wanted)
            continue;
        if (m_probe == Probe::Refused)
            judge(c, m_refusal);
        else
            m_changes.push_back(c);
    }
    return true;
}

LaneStep FileModes::change(Change wanted, FtpLink& link)
{
    LaneStep step;
    step.task = link.beginSetMode(m_ledger.file(wanted.file).job.sentTo, wanted.wanted);
    step.then = [this, wanted](LinkTask& ended) -> LaneStep {
        const bool probing = m_probe == Probe::Asking;
        if (ended.succeeded()) {
            if (probing)
                m_probe = Probe::Works;
            return {};
        }
        const std::string why = ended.failure().text.empty() ? ended.text : ended.failure().text;
        if (probing) {
            m_probe = Probe::Refused;
            m_refusal = why;
            if (onRefused)
                onRefused();
        }
        judge(wanted, why);
        if (probing)
            while (!m_changes.empty() && !m_ledger.stopped()) {
                judge(m_changes.front(), why);
                m_changes.pop_front();
            }
        return {};
    };
    return step;
}

void FileModes::judge(const Change& unchanged, const std::string& why)
{
    if (!unchanged.replaces || (unchanged.wanted & kReadBits & ~unchanged.have) == 0 || m_ledger.stopped())
        return;
    m_ledger.failOurs(UploadProblem::ModesNarrowed,
                      filled(translated("update", "The server's umask leaves %1 readable by fewer than the file it "
                                                  "replaces (%2 where that has %3), and the server does not change a "
                                                  "file's permissions%4: the site is left as it was. Ask the host for a "
                                                  "umask of 022"),
                             {m_ledger.file(unchanged.file).job.remotePath, lettersOf(unchanged.have),
                              lettersOf(unchanged.wanted), why.empty() ? std::string() : " (" + why + ")"}));
}
