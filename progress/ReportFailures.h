#pragma once

#include <functional>
#include <string>

class ProgressReporter;

// Runs one step; a failure it raises (ours or any other std::exception, out of memory included)
// is reported with message and the failure's text, and the answer is false. A failure raised
// while the run is being canceled is the cancel's own doing (a transfer it abandoned) and is
// not reported.
bool reportFailures(ProgressReporter& progress, const std::string& message, const std::function<void()>& step);
