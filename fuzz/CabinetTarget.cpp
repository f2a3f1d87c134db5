// A release package as the release server (or whoever stands in its place) sends it: the cabinet
// reader over libmspack, every file extracted into a private folder and removed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "cabinet/CabinetReader.h"
#include "fuzz/FuzzCheck.h"

namespace fs = std::filesystem;

namespace {

// One folder for the whole run, removed when the process ends.
struct ScratchFolder
{
    fs::path path;
    ScratchFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/upormiva-fuzz-XXXXXX";
        fuzzCheck(::mkdtemp(pattern.data()) != nullptr, "a private folder for the cabinet and its files");
        path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

unsigned onFile(void* context, unsigned notification, std::uintptr_t param1, std::uintptr_t)
{
    auto& info = *reinterpret_cast<Cabinet::FileInCabinetInfo*>(param1);
    const fs::path target = *static_cast<const fs::path*>(context);
    std::error_code ignored;
    if (notification == Cabinet::FileInCabinet) {
        fs::remove(target, ignored);
        info.fullTargetName = target.string();
        info.onWritten = [](const char*, std::size_t) {};
        return Cabinet::DoIt;
    }
    fs::remove(target, ignored);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const ScratchFolder scratch;
    const fs::path cabinet = scratch.path / "package.cab";
    fs::path target = scratch.path / "file";
    {
        std::ofstream out(cabinet, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    unsigned lastError = 0;
    const int done = Cabinet::iterate(cabinet.string(), &onFile, &target, &lastError);
    fuzzCheck((done != 0) == (lastError == 0), "a cabinet read through has no last error, and a failed one has one");
    std::error_code ignored;
    fuzzCheck(!fs::exists(target, ignored), "nothing of a file is left at its target");
    return 0;
}
