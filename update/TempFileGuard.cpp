#include "update/TempFileGuard.h"

#include <filesystem>
#include <system_error>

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
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}
