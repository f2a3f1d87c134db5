#pragma once

#include <optional>

#include "progress/ErrorKind.h"

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "base/RunFolder.h"

class ProgressView;

// The reporting state of one progress window and the four reporting operations on it. The
// release source, the upload callback and the update run report only through this.
class ProgressReporter
{
public:
    explicit ProgressReporter(ProgressView& view);
    // A site's own reporting while several sites run at once: its temporary file names come from
    // the run's folder (namesFrom's), which outlives it and is removed with the run.
    ProgressReporter(ProgressView& view, ProgressReporter& namesFrom);
    virtual ~ProgressReporter();

    void SetOperation(const char* text);
    void AppendLog(const char* text); // null counts as empty
    // "Error: ", message and " : " when a message is given, the failure's text when a failure is
    // given, "\r\n"; shown in an error box first, then appended to the log. Any std::exception
    // counts as a failure, ours (base/Failure.h) above all.
    void ReportError(const char* message, const std::exception* failure);
    // The same, with a line that says what to do next (empty: none) after the error line, in the
    // box and in the log; errorLines() keeps the error line alone.
    void ReportError(const char* message, const std::exception* failure, const std::string& hint);
    void PumpMessages();
    // A new temporary file name, inside the run's private folder (see base/RunFolder.h); the file
    // is not created. Safe from any thread: the folder has one mutex (m_runFolderMutex).
    std::string MakeTempFileName();
    // The run's private folder and whatever is still in it go now; the next name makes a new one.
    void removeRunFolder();

    ProgressView& view() { return m_view; }
    // Every error line reported so far, in order, without its line end: a run tells from these
    // which error ended a site, without reading its log.
    const std::vector<std::string>& errorLines() const { return m_errorLines; }
    // The kind of each of errorLines().
    const std::vector<ErrorKind>& errorKinds() const { return m_errorKinds; }
    // The kind every error is reported with from now on (none: each failure's own); answers the
    // one before. For ErrorKindScope.
    std::optional<ErrorKind> exchangeErrorKind(std::optional<ErrorKind> kind);

    std::string m_strLog;
    int m_nBusy = 0;
    bool m_bCancel = false;

private:
    ProgressView& m_view;
    std::vector<std::string> m_errorLines;
    std::vector<ErrorKind> m_errorKinds;
    std::optional<ErrorKind> m_errorKind;
    ProgressReporter* m_namesFrom = nullptr; // null: the names are of m_runFolder
    std::mutex m_runFolderMutex;             // guards m_runFolder: site workers ask it for names
    RunFolder m_runFolder;
};
