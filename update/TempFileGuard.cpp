/*
 * Ties a local file's removal to an object's lifetime; an empty path removes nothing.
 */
#include "update/TempFileGuard.h"

#include "update/LocalFile.h"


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
}
