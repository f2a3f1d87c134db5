/*
 * Swaps the current folder, which is shared by the whole process, and restores it in the
 * destructor.
 */
#include "tests/support/ScopedCurrentDir.h"

ScopedCurrentDir::ScopedCurrentDir(const std::filesystem::path& folder)
    : m_old(std::filesystem::current_path())
{
    std::filesystem::current_path(folder);
}

ScopedCurrentDir::~ScopedCurrentDir()
{
    // Takes an error code, since an exception leaving a destructor would end the process.
    std::error_code ignored;
    std::filesystem::current_path(m_old, ignored);
}
