/*
 * Points TMPDIR at a new folder on construction and puts the earlier environment back on
 * destruction, whether that was a value or no variable at all.
 */
#include "tests/upload/PrivateTempFolder.h"

#include <cstdlib>
#include <filesystem>

PrivateTempFolder::PrivateTempFolder()
{
    // Copied into a string, because a later setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TMPDIR"))
        m_previous = old;
    ::setenv("TMPDIR", m_dir.str().c_str(), 1);
}

PrivateTempFolder::~PrivateTempFolder()
{
    if (m_previous)
        ::setenv("TMPDIR", m_previous->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

std::vector<std::string> PrivateTempFolder::entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
        names.push_back(entry.path().filename().string());
    return names;
}
