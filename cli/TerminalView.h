#pragma once

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <string>

#include "update/ProgressView.h"

// The progress window of the command line. The log goes to out as it grows, with "\n" line ends;
// error boxes and information boxes become their texts on err; the current operation is one
// line on err that is rewritten in place, only when err is a terminal. Nothing waits for a user.
class TerminalView : public ProgressView
{
public:
    TerminalView(std::FILE* out, std::FILE* err);

    // From now on every pump and operation copies a raised flag into cancelRequest (the run's
    // m_bCancel), so a signal lands where a click on Cancel would.
    void watchCancel(bool& cancelRequest, const volatile std::sig_atomic_t& flag);

    void showSite(const std::string& label) override;
    void showOperation(const std::string& text) override;
    void showLog(const std::string& wholeLog) override;
    void showError(const std::string& line) override;
    void showInformation(const std::string& text) override;
    void pumpMessages() override;

    // Takes the operation line off the terminal once the run is over.
    void finish();

private:
    void copyCancel();
    void write(std::FILE* stream, bool terminal, const std::string& text);
    void hideOperation();
    void drawOperation();

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_outIsTerminal;
    bool m_errIsTerminal;
    std::size_t m_logShown = 0;   // bytes of the log already written
    bool m_heldCarriageReturn = false;
    std::string m_operation;
    bool m_operationShown = false;
    bool* m_cancelRequest = nullptr;
    const volatile std::sig_atomic_t* m_cancelFlag = nullptr;
};
