/*
 * Both removal and release empty the path, so the destructor deletes nothing a second time or
 * after release.
 */
#include "base/TempFileGuard.h"

#include "base/LocalFile.h"

TempFileGuard::TempFileGuard(std::string path)
    : m_path(std::move(path))
{
}

TempFileGuard::~TempFileGuard()
{
    removeNow();
}

void TempFileGuard::removeNow()
{
    if (m_path.empty())
        return;
    removeLocalFile(m_path);
    m_path.clear();
}

void TempFileGuard::release()
{
    m_path.clear();
}
