#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "upload/SentBytes.h"
#include "upload/UploadLedger.h"
#include "upload/UploadReporter.h"

namespace {

// Hears the bytes; nothing else of the upload matters here.
class BytesHeard : public UploadReporter
{
public:
    bool cancelRequested() override { return false; }
    void setOperation(const std::string&) override {}
    void logLine(const std::string&) override {}
    void showFileCount(std::size_t, std::size_t) override {}
    void pump() override {}
    void reportError(const std::string&, const std::exception*, const std::string&) override {}
    std::string newTempFileName() override { return {}; }
    void showBytes(std::uint64_t sent, std::uint64_t total) override { heard.emplace_back(sent, total); }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> heard;
};

// An upload of a file of 100 bytes, one of 200 and the owner's template of 50, step by step:
// nothing is shown before every file has been given; the site's own template leaves the total;
// a transfer that starts again never takes back what was shown; an unchanged count is not shown
// again.
TEST(SentBytes, GrowToTheBytesOfTheFilesSentAndNeverGoBack)
{
    BytesHeard reporter;
    std::set<std::string> foldersAsked;
    UploadLedger ledger(reporter, foldersAsked, true);
    for (const std::uint64_t bytes : {100, 200, 50}) {
        UploadJob job;
        job.sentBytes = bytes;
        job.isTemplate = bytes == 50;
        ledger.add(job);
    }
    SentBytes bytes(reporter);
    using Heard = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    struct Step
    {
        const char* what;
        std::vector<FileState> states;
        std::uint64_t onTheWay;
        bool allGiven;
        Heard heard;
    };
    using S = FileState;
    const std::vector<Step> steps = {
        {"still reading the package", {S::Sending, S::Queued, S::Queued}, 40, false, std::nullopt},
        {"every file given", {S::Sending, S::Queued, S::Queued}, 60, true, std::pair{60, 350}},
        {"the first arrived", {S::Sent, S::Sending, S::Preparing}, 0, true, std::pair{100, 350}},
        {"the second on its way", {S::Sent, S::Sending, S::Preparing}, 150, true, std::pair{250, 350}},
        {"the second starts again", {S::Sent, S::Sending, S::Preparing}, 10, true, std::nullopt},
        {"the site keeps its template", {S::Sent, S::Sending, S::NotSent}, 120, true, std::pair{250, 300}},
        {"the second arrived", {S::Sent, S::Sent, S::NotSent}, 0, true, std::pair{300, 300}},
        {"renamed into place", {S::InPlace, S::InPlace, S::NotSent}, 0, true, std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (std::size_t i = 0; i < step.states.size(); ++i)
            ledger.file(i).state = step.states[i];
        if (step.allGiven)
            bytes.allGiven();
        reporter.heard.clear();
        bytes.update(ledger, step.onTheWay, true);
        EXPECT_EQ(reporter.heard.empty() ? Heard() : Heard(reporter.heard.back()), step.heard);
        EXPECT_LE(reporter.heard.size(), 1u);
    }
}

} // namespace
