#include "base/TempFileName.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include <stdlib.h>

#include "base/UniqueFd.h"

namespace {
// The name used when no file can be made in the temporary folder: bare, so it lands in the
// current folder, and not created here.
std::string fallbackName()
{
    char name[64];
    std::snprintf(name, sizeof name, "ormv_%llx.tmp",
                  static_cast<unsigned long long>(std::time(nullptr)));
    return name;
}
} // namespace

std::string makeTempFileName()
{
    // The non-throwing form: a TMPDIR naming a missing folder or a file is "no usable
    // temporary folder", not an error.
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error || folder.empty())
        return fallbackName();
    folder = std::filesystem::absolute(folder, error);
    if (error)
        return fallbackName();

    const std::string pattern = (folder / "ormXXXXXX.tmp").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemps creates the file atomically with mode 0600, so no one else can claim the name
    // or read what is written into it.
    const UniqueFd file(::mkstemps(name.data(), 4));
    if (!file.valid())
        return fallbackName();
    return std::string(name.data());
}
