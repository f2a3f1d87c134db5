#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "progress/ProgressView.h"

class LogFile;
class QuietReport;

// The progress window of the command line. What a run says goes to out, each line once, with
// "\n" line ends (see Shown). The current operation goes to err: with verbose as a line of its
// own each time, else as one line rewritten in place, and only when err is a terminal that can
// (TERM is not dumb). Nothing waits for a user.
class TerminalView : public ProgressView
{
public:
    // What of a run reaches out.
    enum class Shown {
        Log,        // the log as it grows and the information boxes; an error box is not written,
                    // since the log gets its line right after it
        ErrorLines, // only the error lines
        Nothing,    // the command presents the run's result itself
    };

    TerminalView(std::FILE* out, std::FILE* err, Shown shown = Shown::Log, bool verbose = false);

    // From now on every pump and operation copies a raised flag into cancelRequest (the run's
    // m_bCancel), so a signal lands where a click on Cancel would.
    void watchCancel(bool& cancelRequest, const volatile std::sig_atomic_t& flag);
    // With Shown::ErrorLines, the error lines go to report instead of out, to be written at the end.
    void gatherErrors(QuietReport& report);
    // The whole log, whatever reaches out, and the command's own lines go to file as well.
    void copyLogTo(LogFile& file);

    void showSite(const std::string& label) override;
    // With Shown::ErrorLines, each error line is written after the name and ": ".
    void showSiteName(const std::string& name) override;
    void showOperation(const std::string& text) override;
    void showLog(const std::string& wholeLog) override;
    void showError(const std::string& line) override;
    void showInformation(const std::string& text) override;
    void pumpMessages() override;
    void showFileCount(std::size_t number, std::size_t count) override;
    // A site that does not hold the log: with Shown::ErrorLines its line after its own name; else
    // nothing, since the line comes with the site's block of the log.
    void showSiteError(const std::string& site, const std::string& line) override;
    // A run of several sites: the rewritten line starts with how many of them are done.
    void showSites(const std::vector<std::string>& names) override;
    void showSiteStage(std::size_t index, SiteStage stage, std::size_t number, std::size_t count) override;
    // The rewritten line shows the bytes of the site whose operation it shows, after the file's
    // count, once their total is known: the site whose bytes came right before the operation;
    // for an operation that came without, the first site whose bytes come after it.
    void showSiteBytes(std::size_t index, std::uint64_t sent, std::uint64_t total) override;

    // Takes the operation line off the terminal once the run is over.
    void finish();
    // A line of the command's own on out, such as a summary; made harmless on a terminal as the
    // log is. toLogFile: the log file gets it too (not a line that repeats the log's).
    void writeLine(const std::string& text, bool toLogFile = true);

private:
    void copyCancel();
    void writeErrorLine(const std::string& site, const std::string& line);
    void write(std::FILE* stream, bool terminal, const std::string& text);
    void hideOperation();
    std::string bytesPiece() const; // "[3.1/14.2 MB] " of the line's site, or nothing
    void drawOperation();

    std::FILE* m_out;
    std::FILE* m_err;
    Shown m_shown;
    bool m_verbose;
    bool m_outIsTerminal;
    bool m_errIsTerminal;
    bool m_errRewritable; // a terminal that can rewrite a line in place (not TERM=dumb)
    std::string m_siteName;
    std::size_t m_logShown = 0;   // bytes of the log already written
    bool m_heldCarriageReturn = false;
    std::string m_operation;
    std::string m_fileCount; // "[12/500] " for the next operation, then empty again
    std::string m_operationCount; // the count the operation took
    std::map<std::size_t, std::pair<std::uint64_t, std::uint64_t>> m_siteBytes; // sent, total
    std::optional<std::size_t> m_bytesBefore; // the site whose bytes came since the last operation
    std::optional<std::size_t> m_lineSite;    // the site whose bytes the line shows
    bool m_lineSiteToCome = true;             // none yet: the next site with bytes is the line's
    bool m_operationShown = false;
    std::vector<bool> m_siteDone; // one for each site of the run: the run has left it
    QuietReport* m_quietReport = nullptr;
    LogFile* m_logFile = nullptr;
    std::size_t m_logFileShown = 0; // bytes of the log already in m_logFile
    bool* m_cancelRequest = nullptr;
    const volatile std::sig_atomic_t* m_cancelFlag = nullptr;
};
