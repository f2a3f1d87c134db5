#include "sites/FileReplacement.h"

#include "base/TempFileGuard.h"
#include "base/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

// Writing through a symbolic link keeps the link, as writing into the opened file always did.
std::string resolvedTarget(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error))
        return path;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    return error ? path : target.string();
}

// The mode the file would have had if it had been opened for writing: its own when it exists,
// otherwise the usual 0666 less the umask.
mode_t modeFor(const std::string& target)
{
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0)
        return info.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

int writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

void syncFolder(const std::string& target)
{
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new contents are already in place; this only makes the rename itself durable.
    if (dir.valid())
        ::fsync(dir.get());
}

} // namespace

int replaceFile(const std::string& path, std::string_view bytes)
{
    const std::string target = resolvedTarget(path);
    std::string tempName = target + ".XXXXXX";
    UniqueFd file(::mkostemp(tempName.data(), O_CLOEXEC));
    if (!file.valid())
        return errno;
    TempFileGuard guard(tempName);

    if (::fchmod(file.get(), modeFor(target)) != 0)
        return errno;
    if (const int error = writeAll(file.get(), bytes))
        return error;
    if (::fsync(file.get()) != 0)
        return errno;
    if (const int error = file.close())
        return error;
    if (::rename(tempName.c_str(), target.c_str()) != 0)
        return errno;
    guard.release();
    syncFolder(target);
    return 0;
}
