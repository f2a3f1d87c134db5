/*
 * Implements the table of functions through which libmspack reaches files and memory. openFile
 * wraps a stream in a StdioFile and hands out its first member; reading, writing and seeking cast
 * that pointer back, and closeFile deletes the object. Close failures and the errno of a failed
 * creation are noted on the owning CabinetFileSystem, from which its user takes them after an
 * extraction. The observer travels the other way, from the owner into each file opened for
 * writing.
 */
#include "cabinet/CabinetFileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/LocalFile.h"

// Lets the callbacks, which are plain functions and no members, reach the private state of
// CabinetFileSystem.
struct CabinetFileSystemAccess
{
    static CabinetFileSystem* owner(mspack_system* system)
    {
        return reinterpret_cast<CabinetFileSystem*>(system);
    }
    static void noteCloseFailure(CabinetFileSystem* owner) { owner->m_closeFailed = true; }
    static void noteCreateError(CabinetFileSystem* owner, int error) { owner->m_createError = error; }
    static const CabinetFileSystem::WriteObserver* observer(CabinetFileSystem* owner) { return owner->m_observer; }
};

namespace {

// An extracted file is written in blocks of this size at least: libmspack hands over a few KB at
// a time, and a large file would otherwise cost a system call for each of them.
constexpr std::size_t kWriteBuffer = 256 * 1024;

// libmspack sees only the leading mspack_file; the stream behind it is ours.
struct StdioFile
{
    mspack_file base;
    CabinetFileSystem* owner = nullptr;
    FILE* stream = nullptr;
    const CabinetFileSystem::WriteObserver* observer = nullptr; // of a file opened for writing

    StdioFile() = default;
    StdioFile(const StdioFile&) = delete;
    StdioFile& operator=(const StdioFile&) = delete;
    ~StdioFile()
    {
        // fclose writes out what is still buffered, so a full disk may show only here; libmspack's
        // close returns nothing, hence the note on the owner.
        if (stream != nullptr && std::fclose(stream) != 0)
            CabinetFileSystemAccess::noteCloseFailure(owner);
    }
};

StdioFile* asStdio(mspack_file* file)
{
    // Works because base is the first member and openFile hands out its address.
    return reinterpret_cast<StdioFile*>(file);
}

mspack_file* openFile(mspack_system* self, const char* filename, int mode)
{
    const char* fopenMode = nullptr;
    switch (mode) {
    case MSPACK_SYS_OPEN_READ: fopenMode = "rb"; break;
    case MSPACK_SYS_OPEN_WRITE: fopenMode = "wb"; break;
    case MSPACK_SYS_OPEN_UPDATE: fopenMode = "r+b"; break;
    case MSPACK_SYS_OPEN_APPEND: fopenMode = "ab"; break;
    default: return nullptr;
    }
    auto file = std::unique_ptr<StdioFile>(new (std::nothrow) StdioFile);
    if (!file)
        return nullptr;
    file->owner = CabinetFileSystemAccess::owner(self);
    if (mode == MSPACK_SYS_OPEN_WRITE) {
        // The extraction target: never an existing file, never through a link.
        UniqueFd created = createPrivateFile(filename);
        if (!created.valid()) {
            CabinetFileSystemAccess::noteCreateError(file->owner, errno);
            return nullptr;
        }
        file->stream = ::fdopen(created.get(), fopenMode);
        // The descriptor is let go only once the stream owns it: if fdopen fails, created still
        // closes it, and without the release it would be closed twice.
        if (file->stream != nullptr) {
            (void)created.release();
            std::setvbuf(file->stream, nullptr, _IOFBF, kWriteBuffer);
            file->observer = CabinetFileSystemAccess::observer(file->owner);
        }
    } else {
        file->stream = std::fopen(filename, fopenMode);
    }
    if (file->stream == nullptr)
        return nullptr;
    return &file.release()->base;
}

void closeFile(mspack_file* file)
{
    delete asStdio(file);
}

int readFile(mspack_file* file, void* buffer, int bytes)
{
    if (bytes < 0)
        return -1;
    FILE* stream = asStdio(file)->stream;
    const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(bytes), stream);
    // A short count without an error is the end of the file: with 100 bytes left, a request for
    // 4096 returns 100.
    if (n < static_cast<std::size_t>(bytes) && std::ferror(stream))
        return -1;
    return static_cast<int>(n);
}

int writeFile(mspack_file* file, void* buffer, int bytes)
{
    if (bytes < 0)
        return -1;
    StdioFile* stdio = asStdio(file);
    const std::size_t n = std::fwrite(buffer, 1, static_cast<std::size_t>(bytes), stdio->stream);
    if (n < static_cast<std::size_t>(bytes))
        return -1;
    // An empty function is passed over as well: calling it would throw, and the catch below would
    // turn that into a failed write.
    if (stdio->observer != nullptr && *stdio->observer) {
        // Nothing may be raised through libmspack: a failing observer fails the extraction.
        try {
            (*stdio->observer)(static_cast<const char*>(buffer), n);
        } catch (...) {
            return -1;
        }
    }
    return static_cast<int>(n);
}

int seekFile(mspack_file* file, off_t offset, int mode)
{
    int whence = SEEK_SET;
    switch (mode) {
    case MSPACK_SYS_SEEK_START: whence = SEEK_SET; break;
    case MSPACK_SYS_SEEK_CUR: whence = SEEK_CUR; break;
    case MSPACK_SYS_SEEK_END: whence = SEEK_END; break;
    default: return -1;
    }
    return fseeko(asStdio(file)->stream, offset, whence) == 0 ? 0 : -1;
}

off_t tellFile(mspack_file* file)
{
    return ftello(asStdio(file)->stream);
}

void quietMessage(mspack_file*, const char*, ...)
{
}

void* allocate(mspack_system*, std::size_t bytes)
{
    return std::malloc(bytes);
}

void release(void* pointer)
{
    std::free(pointer);
}

void copyBytes(void* source, void* destination, std::size_t bytes)
{
    // libmspack names the source first, memmove the destination.
    std::memmove(destination, source, bytes);
}

} // namespace

// The table is filled by position, so the functions must stand in the order of mspack_system's
// members; libmspack requires the last one to be null.
CabinetFileSystem::CabinetFileSystem()
    : m_system{&openFile, &closeFile, &readFile, &writeFile, &seekFile, &tellFile,
               &quietMessage, &allocate, &release, &copyBytes, nullptr}
{
}

bool CabinetFileSystem::takeCloseFailure()
{
    // Taking the flag also resets it, so a caller that takes it before an extraction sees only
    // that extraction's failure afterwards.
    const bool failed = m_closeFailed;
    m_closeFailed = false;
    return failed;
}

int CabinetFileSystem::takeCreateError()
{
    const int error = m_createError;
    m_createError = 0;
    return error;
}
