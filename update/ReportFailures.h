#pragma once

#include <functional>
#include <string>

class ProgressReporter;

// Runs one step; a failure it raises (ours or any other std::exception, out of memory included)
// is reported with message and the failure's text, and the answer is false.
bool reportFailures(ProgressReporter& progress, const std::string& message, const std::function<void()>& step);
