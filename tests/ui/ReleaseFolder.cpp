/*
 * Packs the files into a cabinet in folder, pads it if it is small, and writes version.txt last,
 * so the new version text appears only after its cabinet is complete.
 */
#include "tests/ui/ReleaseFolder.h"

#include <fstream>

#include "tests/support/GcabCabinet.h"
#include "tests/support/TempDir.h"

void publishRelease(const std::filesystem::path& folder, const std::string& version,
                    const std::map<std::string, std::string>& files)
{
    GcabCabinet cabinet;
    for (const auto& [name, bytes] : files)
        cabinet.add(name, bytes);
    std::filesystem::create_directories(folder);
    const std::filesystem::path cab = folder / "ormiva.cab";
    cabinet.write(cab);
    const auto size = std::filesystem::file_size(cab);
    // A cabinet of 1200 bytes gets 48800 zeros appended; one of 50000 or more stays as written.
    if (size < 50000) {
        std::ofstream out(cab, std::ios::binary | std::ios::app);
        out << std::string(50000 - size, '\0');
    }
    writeFile(folder / "version.txt", version + "\r\n");
}
