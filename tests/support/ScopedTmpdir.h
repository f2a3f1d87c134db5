#pragma once

#include <optional>
#include <string>

// Points TMPDIR somewhere else for one scope and puts back what was there.
class ScopedTmpdir
{
public:
    explicit ScopedTmpdir(const std::string& value);
    ~ScopedTmpdir();
    ScopedTmpdir(const ScopedTmpdir&) = delete;
    ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

private:
    std::optional<std::string> m_old;
};
