#pragma once

#include <optional>

#include "progress/ErrorKind.h"

class ProgressReporter;

// While it lives, every error the reporter reports is of kind, whatever its failure's type: what
// the run was doing (taking the lock, fetching the release) says more than a transfer's code.
class ErrorKindScope
{
public:
    ErrorKindScope(ProgressReporter& progress, ErrorKind kind);
    ~ErrorKindScope();
    ErrorKindScope(const ErrorKindScope&) = delete;
    ErrorKindScope& operator=(const ErrorKindScope&) = delete;

private:
    ProgressReporter& m_progress;
    std::optional<ErrorKind> m_before;
};
