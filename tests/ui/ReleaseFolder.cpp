#include "tests/ui/ReleaseFolder.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/TempDir.h"

void publishRelease(const std::filesystem::path& folder, const std::string& version,
                    const std::map<std::string, std::string>& files)
{
    TempDir staging;
    std::string names;
    for (const auto& [name, bytes] : files) {
        writeFile(staging / name, bytes);
        names += " '" + name + "'";
    }
    std::filesystem::create_directories(folder);
    const std::filesystem::path cab = folder / "ormiva.cab";
    const std::string command = "cd '" + staging.str() + "' && gcab -c -z '" + cab.string() + "'" + names;
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("gcab failed: " + command);
    const auto size = std::filesystem::file_size(cab);
    if (size < 50000) {
        std::ofstream out(cab, std::ios::binary | std::ios::app);
        out << std::string(50000 - size, '\0');
    }
    writeFile(folder / "version.txt", version + "\r\n");
}
