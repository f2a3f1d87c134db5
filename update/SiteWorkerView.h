#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "progress/ProgressView.h"

class RunHandoff;
class SiteOutlet;

// The view of one site worker's reporting: nothing is shown from the worker's thread; every log
// piece, operation, file count, stage and byte count is handed to the run's thread, and a box
// waits there for its answer. Its pump only reads the run's Cancel. Used on the worker's thread
// only.
class SiteWorkerView : public ProgressView
{
public:
    SiteWorkerView(RunHandoff& handoff, SiteOutlet& outlet, std::size_t site);

    // From now on every pump and every call copies a raised Cancel of the run into cancelRequest
    // (the worker reporter's m_bCancel).
    void watchCancel(bool& cancelRequest);

    void showSite(const std::string& label) override;
    void showOperation(const std::string& text) override;
    void showLog(const std::string& wholeLog) override;
    void showError(const std::string& line) override;
    void showInformation(const std::string& text) override;
    void pumpMessages() override;
    void showFileCount(std::size_t number, std::size_t count) override;
    void showSiteStage(std::size_t index, SiteStage stage, std::size_t number, std::size_t count) override;
    void showSiteBytes(std::size_t index, std::uint64_t sent, std::uint64_t total) override;

private:
    void copyCancel();

    RunHandoff& m_handoff;
    SiteOutlet& m_outlet;
    std::size_t m_site;
    std::size_t m_logHanded = 0; // bytes of the worker's log handed over so far
    bool* m_cancelRequest = nullptr;
};
