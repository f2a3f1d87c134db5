#include "base/RunFolderOwner.h"

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/LocalFile.h"
#include "base/LocalProcesses.h"
#include "base/TempFileName.h"

namespace {

constexpr std::string_view kPrefix = "upormiva-";

// The boot id in hex digits only; "0" where the system does not tell it.
std::string bootId()
{
    const std::string id = currentBootId();
    return id.empty() ? "0" : id;
}

// When the process started, in clock ticks after boot; none when it is not there or has ended.
std::optional<unsigned long long> processStart(const std::string& pid)
{
    if (pid.empty() || pid.size() > 10)
        return std::nullopt;
    const LocalProcess process = localProcess(std::stol(pid));
    if (!process.runs || process.started == 0)
        return std::nullopt;
    return process.started;
}

bool allOf(std::string_view text, int (*test)(int))
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!test(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

struct Owner
{
    std::string boot;
    std::string pid;
    unsigned long long start = 0;
};

// The owner a run folder's name gives; none for any other name.
std::optional<Owner> ownerOf(std::string_view name)
{
    if (name.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    name.remove_prefix(kPrefix.size());
    std::string_view parts[4];
    for (int i = 0; i < 3; ++i) {
        const auto dash = name.find('-');
        if (dash == std::string_view::npos)
            return std::nullopt;
        parts[i] = name.substr(0, dash);
        name.remove_prefix(dash + 1);
    }
    parts[3] = name;
    if (!allOf(parts[0], &::isxdigit) || !allOf(parts[1], &::isdigit) || !allOf(parts[2], &::isdigit)
        || parts[3].size() != 6 || !allOf(parts[3], &::isalnum) || parts[1].size() > 10 || parts[2].size() > 20)
        return std::nullopt;
    try {
        return Owner{std::string(parts[0]), std::string(parts[1]), std::stoull(std::string(parts[2]))};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool alive(const Owner& owner, const std::string& thisBoot)
{
    if (owner.boot != thisBoot)
        return false; // the machine has started again since: no process of that boot runs
    const std::optional<unsigned long long> start = processStart(owner.pid);
    return start && *start == owner.start;
}

} // namespace

std::string runFolderTemplate()
{
    const std::string pid = std::to_string(currentProcessId());
    const std::optional<unsigned long long> start = processStart(pid);
    return std::string(kPrefix) + bootId() + "-" + pid + "-" + std::to_string(start.value_or(0)) + "-XXXXXX";
}

void removeAbandonedRunFolders()
{
    const std::string folder = temporaryFolder();
    // Without a readable start of our own no run's life can be judged: remove nothing.
    if (folder.empty() || !processStart(std::to_string(currentProcessId())))
        return;
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(folder.c_str()), &::closedir);
    if (!entries)
        return;
    const std::string thisBoot = bootId();
    while (const dirent* entry = ::readdir(entries.get())) {
        const std::optional<Owner> owner = ownerOf(entry->d_name);
        if (!owner || alive(*owner, thisBoot))
            continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
            removeOwnFolderOfFiles(path); // checks the owner again on the folder it opened
    }
}
