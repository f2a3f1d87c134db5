/*
 * Finds the temporary folder and, for when there is none, makes names that stay distinct within
 * the process through one shared atomic number.
 */
#include "base/TempFileName.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace {
std::atomic<unsigned long long> s_lastNumber{0};
} // namespace

std::string temporaryFolder()
{
    // The non-throwing forms: an unusable TMPDIR is no temporary folder, not an error.
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error || folder.empty())
        return {};
    folder = std::filesystem::absolute(folder, error);
    if (error)
        return {};
    return folder.string();
}

std::string fallbackTempFileName()
{
    const auto now = static_cast<unsigned long long>(std::time(nullptr));
    unsigned long long last = s_lastNumber.load();
    unsigned long long number = 0;
    // A failed exchange reloads last, so the number is worked out afresh: with now and last both
    // 100 it becomes 101, then 102 in the same second.
    do {
        number = std::max(now, last + 1);
    } while (!s_lastNumber.compare_exchange_weak(last, number));

    char name[64];
    std::snprintf(name, sizeof name, "ormv_%llx.tmp", number);
    return name;
}
