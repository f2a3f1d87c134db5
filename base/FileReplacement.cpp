#include "base/FileReplacement.h"

#include "base/LocalFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

void syncFolder(const std::string& target)
{
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new contents are already in place; this only makes the rename itself durable.
    if (dir.valid())
        ::fsync(dir.get());
}

} // namespace

FileReplacement::FileReplacement(const std::string& path, bool privateMode)
    : m_target(resolvedTarget(path))
    , m_privateMode(privateMode)
{
}

FileReplacement::~FileReplacement() = default;

int FileReplacement::write(std::string_view bytes)
{
    if (!m_file.valid()) {
        discard();
        // The rename could not replace a folder: tell now, while nothing else has happened yet.
        struct stat info {};
        if (::stat(m_target.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return EISDIR;
        std::string name = m_target + ".XXXXXX";
        UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
        if (!file.valid())
            return errno;
        m_guard = std::make_unique<TempFileGuard>(name);
        m_tempName = std::move(name);
        m_file = std::move(file);
        if (::fchmod(m_file.get(), m_privateMode ? mode_t(0600) : modeFor(m_target)) != 0) {
            const int error = errno;
            discard();
            return error;
        }
    }
    int error = 0;
    if (::ftruncate(m_file.get(), 0) != 0 || ::lseek(m_file.get(), 0, SEEK_SET) != 0)
        error = errno;
    if (error == 0)
        error = writeAll(m_file, bytes);
    if (error == 0 && ::fsync(m_file.get()) != 0)
        error = errno;
    if (error != 0)
        discard();
    return error;
}

int FileReplacement::commit()
{
    int error = m_file.valid() ? m_file.close() : EBADF;
    if (error == 0 && ::rename(m_tempName.c_str(), m_target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        discard();
        return error;
    }
    m_guard->release();
    m_guard.reset();
    syncFolder(m_target);
    return 0;
}

void FileReplacement::discard()
{
    m_file = UniqueFd();
    m_guard.reset(); // removes the temporary file
    m_tempName.clear();
}
