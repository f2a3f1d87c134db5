/*
 * Turns a std::exception from step into false, reported unless m_bCancel is set by then; anything
 * else thrown passes to the caller.
 */
#include "progress/ReportFailures.h"

#include <exception>

#include "progress/ProgressReporter.h"

bool reportFailures(ProgressReporter& progress, const std::string& message, const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const std::exception& failure) {
        if (!progress.m_bCancel)
            progress.ReportError(message.c_str(), &failure);
    }
    return false;
}
