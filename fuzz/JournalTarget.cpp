// A site's journal as the site holds it: the next run removes the names it gives, so only
// temporary names of ours within the site's folder may come out of it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "upload/ReplacementNames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        from = end + 1;
    }
    const std::string base = "/site";
    const auto names = journalNames(base, lines);
    if (!names)
        return 0;
    for (const std::string& name : *names) {
        fuzzCheck(name.compare(0, base.size() + 1, base + "/") == 0, "a journal's names lie in the site's folder");
        fuzzCheck(isTemporaryName(name), "a journal gives temporary names of ours only");
        fuzzCheck(name.find("/../") == std::string::npos && name.find("/./") == std::string::npos,
                  "a journal's names never climb out of a folder");
    }
    return 0;
}
