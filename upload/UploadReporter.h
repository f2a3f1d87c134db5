#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

// What the upload pipeline tells the user and asks of the run, and nothing else: it never reads
// the progress window's state or calls its view itself. A threaded engine hands work back to the
// window's thread here. ProgressUploadReporter puts it onto a ProgressReporter.
class UploadReporter
{
public:
    virtual ~UploadReporter();

    // Cancel was pressed (or a signal came); the pipeline stops at its next step.
    virtual bool cancelRequested() = 0;
    // The operation line; shown at once, and pending input runs, a Cancel included.
    virtual void setOperation(const std::string& text) = 0;
    // A line of the log, without its line end.
    virtual void logLine(const std::string& line) = 0;
    // Which file of the package the next operation uploads, from 1, of how many.
    virtual void showFileCount(std::size_t number, std::size_t count) = 0;
    // The bytes sent so far of the bytes the upload sends, once that total is known; a few times
    // a second at most. By default not shown.
    virtual void showBytes(std::uint64_t sent, std::uint64_t total);
    // Lets pending input run, a Cancel included.
    virtual void pump() = 0;
    // "Error: " with message and the failure's text (either may be absent), as the run reports it,
    // and the line that says what to do next (empty: none).
    virtual void reportError(const std::string& message, const std::exception* failure, const std::string& hint) = 0;
    // A new temporary file name inside the run's private folder; the file is not created.
    virtual std::string newTempFileName() = 0;
};
