#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

// A fresh temporary folder that the code under test uses (TMPDIR) while the object lives, so
// that a test can see every temporary file it leaves behind. Make servers before it.
class PrivateTempFolder
{
public:
    PrivateTempFolder();
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    std::vector<std::string> entries() const; // names of what is in it now

private:
    TempDir m_dir;
    std::optional<std::string> m_previous;
};
