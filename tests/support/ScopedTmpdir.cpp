/*
 * Overrides TMPDIR, which std::filesystem::temp_directory_path() consults on POSIX systems, and
 * restores or removes it in the destructor.
 */
#include "tests/support/ScopedTmpdir.h"

#include <cstdlib>

ScopedTmpdir::ScopedTmpdir(const std::string& value)
{
    if (const char* old = std::getenv("TMPDIR"))
        m_old = old;
    ::setenv("TMPDIR", value.c_str(), 1);
}

ScopedTmpdir::~ScopedTmpdir()
{
    if (m_old)
        ::setenv("TMPDIR", m_old->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}
