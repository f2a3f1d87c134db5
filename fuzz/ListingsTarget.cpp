// A folder's listing as the server words it: the machine listing (MLSD), the long listing of
// LIST and SFTP, and the folders a long listing names; each entry's time as the manifest and the
// comparisons read it, and each file's permission bits as the run keeps them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "net/FolderEntries.h"
#include "upload/FileModes.h"

namespace {

void readTimes(const FolderEntries& entries)
{
    for (const auto& [name, entry] : entries) {
        fuzzCheck(!name.empty(), "a listing's entry has a name");
        fuzzCheck(entry.size >= -1, "a size is known or -1");
        (void)isExactTime(entry.time);
        (void)secondsOf(entry.time);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string listing(reinterpret_cast<const char*>(data), size);
    readTimes(machineListingEntries(listing));
    readTimes(longListingEntries(listing));
    for (const auto& [name, mode] : listedModes(listing)) {
        fuzzCheck(!name.empty(), "a listed mode belongs to a name");
        fuzzCheck(mode >= 0 && mode <= 07777, "a listed mode is permission bits");
    }
    for (const std::string& folder : realFoldersIn(listing))
        fuzzCheck(!folder.empty(), "a listing's folder has a name");
    return 0;
}
