// FileZilla's Site Manager file, as the user hands it to import: every site read from it names a
// server, and a folder read from it never climbs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "sites/CSiteInfo.h"
#include "sites/FileZillaSites.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FileZillaSites read = readFileZillaSites(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& site : read.sites) {
        fuzzCheck(!site->m_strServer.empty(), "an imported site names its server");
        fuzzCheck(site->m_strPath.front() == '/' && site->m_strPath.find("/../") == std::string::npos,
                  "an imported folder is absolute and never climbs");
        fuzzCheck(site->m_nPort > 0 && site->m_nPort < 65536, "an imported port is a port");
    }
    fuzzCheck(read.notes.size() <= 100, "the lines about what is passed over stay few");
    return 0;
}
