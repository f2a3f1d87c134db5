#include "base/LocalFile.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void removeLocalFile(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

UniqueFd createPrivateFile(const std::string& path)
{
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool removeOwnFolderOfFiles(const std::string& path)
{
    const UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid())
        return false;
    // The entries are read through a descriptor of their own; the folder's stays for unlinkat.
    const int listing = ::dup(folder.get());
    if (listing < 0)
        return false;
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listing), &::closedir);
    if (!entries) {
        ::close(listing);
        return false;
    }
    while (const dirent* entry = ::readdir(entries.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat entryInfo {};
        if (::fstatat(folder.get(), name.c_str(), &entryInfo, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(entryInfo.st_mode))
            ::unlinkat(folder.get(), name.c_str(), 0);
    }
    return ::rmdir(path.c_str()) == 0;
}
