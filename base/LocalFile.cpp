#include "base/LocalFile.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads to the end, going on after an interrupted call: 0, or the errno of the failed read;
// EFBIG once more than most bytes have come.
int readAllOf(const UniqueFd& file, std::string& bytes, std::size_t most)
{
    bytes.clear();
    char buffer[8192];
    for (;;) {
        const std::size_t room = most == SIZE_MAX ? sizeof buffer : std::min(sizeof buffer, most + 1 - bytes.size());
        const ssize_t got = ::read(file.get(), buffer, room);
        if (got == 0)
            return 0;
        if (got < 0 && errno != EINTR)
            return errno;
        if (got > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > most)
            return EFBIG;
    }
}

} // namespace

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
    // The owner is read from the open folder, the same one unlinkat works in below.
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid())
        return false;
    // The entries are read through a descriptor of their own; the folder's stays for unlinkat.
    const int listing = ::dup(folder.get());
    if (listing < 0)
        return false;
    // From here closedir also closes listing; only when fdopendir fails must it be closed by hand.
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
        // The link itself is examined, not its target, so a link to a folder counts as a file and
        // is unlinked.
        if (::fstatat(folder.get(), name.c_str(), &entryInfo, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(entryInfo.st_mode))
            ::unlinkat(folder.get(), name.c_str(), 0);
    }
    // Fails while anything is left inside, so entries skipped or not deletable above turn into
    // false here.
    return ::rmdir(path.c_str()) == 0;
}

int readLocalFile(const std::string& path, std::string& bytes, std::size_t most)
{
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return errno;
    return readAllOf(file, bytes, most);
}

int writeAll(const UniqueFd& file, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write may take fewer bytes than offered: if 3000 of 8192 go out, the next round offers
        // the other 5192.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int makePrivateFolders(const std::string& folder)
{
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error))
        return 0;
    const std::string parent = std::filesystem::path(folder).parent_path().string();
    // Parents come first: for "a/b" this makes "a", whose own parent is empty and ends the
    // recursion. A root is its own parent, hence the comparison.
    if (parent != folder) {
        if (const int failed = makePrivateFolders(parent))
            return failed;
    }
    // For "a/b/" the parent is "a/b", already made by the recursion, so EEXIST counts as success.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

std::string userHomeFolder()
{
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return {};
}

LocalFileContents readLocalFileAndMode(const std::string& path, std::size_t most)
{
    LocalFileContents contents;
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0)
        return contents;
    contents.othersMayRead = (info.st_mode & 044) != 0;
    if (S_ISDIR(info.st_mode)) {
        contents.kind = LocalFileContents::Kind::Folder;
        return contents;
    }
    if (!S_ISREG(info.st_mode)) {
        contents.kind = LocalFileContents::Kind::Special;
        return contents;
    }
    contents.size = static_cast<std::uint64_t>(info.st_size);
    const int error = contents.size > most ? EFBIG : readAllOf(file, contents.bytes, most);
    if (error == EFBIG) {
        contents.kind = LocalFileContents::Kind::TooLarge;
        contents.size = std::max<std::uint64_t>(contents.size, contents.bytes.size());
        contents.bytes.clear();
    } else if (error != 0) {
        contents.bytes.clear();
    } else {
        contents.kind = LocalFileContents::Kind::Regular;
        contents.size = contents.bytes.size();
    }
    return contents;
}
