#include "base/LocalFile.h"

#include <filesystem>
#include <system_error>

void removeLocalFile(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}
