#pragma once

#include <cstddef>
#include <functional>

#include <mspack.h>

// The file access that libmspack is given: plain stdio, with libmspack's own diagnostics kept off
// the terminal, since the cabinet reader reports its failures through its result. Every file it
// writes is created anew, exclusively and privately (createPrivateFile, base/LocalFile.h).
class CabinetFileSystem
{
public:
    CabinetFileSystem();
    CabinetFileSystem(const CabinetFileSystem&) = delete;
    CabinetFileSystem& operator=(const CabinetFileSystem&) = delete;

    using WriteObserver = std::function<void(const char* data, std::size_t size)>;

    mspack_system* system() { return &m_system; }
    // Files opened for writing from now on hand each block they write to observer (borrowed; null
    // for none) once it is written.
    void observeWrites(const WriteObserver* observer) { m_observer = observer; }
    // Whether closing a file failed since the last call (a written file may then be incomplete,
    // which libmspack itself never hears of).
    bool takeCloseFailure();
    // errno of the last file that could not be created for writing since the last call; 0 if none.
    int takeCreateError();

private:
    friend struct CabinetFileSystemAccess;
    mspack_system m_system; // first, so that libmspack's pointer leads back to this object
    bool m_closeFailed = false;
    int m_createError = 0;
    const WriteObserver* m_observer = nullptr;
};
