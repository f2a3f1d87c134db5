#pragma once

#include <string>

// Removes a local temporary file when the guard ends, whatever way the scope is left. A path
// that no longer exists is fine.
class TempFileGuard
{
public:
    explicit TempFileGuard(std::string path);
    ~TempFileGuard();
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

    void removeNow();
    void release(); // the file has become a real one (renamed into place): keep it

private:
    std::string m_path;
};
