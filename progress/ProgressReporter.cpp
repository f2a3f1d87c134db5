/*
 * Passes each reported step on to the view, and keeps the log, the error lines and their kinds for
 * the run to read afterwards. Operation and log updates end by pumping the view's events, so user
 * input may be handled inside these calls. Only the naming and removal of temporary files take the
 * mutex; the other state has no lock and needs its callers on one thread at a time.
 */
#include "progress/ProgressReporter.h"

#include "base/FailureText.h"
#include "base/Translation.h"
#include "progress/ProgressView.h"

ProgressReporter::ProgressReporter(ProgressView& view)
    : m_view(view)
{
}

ProgressReporter::ProgressReporter(ProgressView& view, ProgressReporter& namesFrom)
    : m_view(view)
    , m_namesFrom(&namesFrom)
{
}

ProgressReporter::~ProgressReporter() = default;

void ProgressReporter::SetOperation(const char* text)
{
    m_view.showOperation(text ? text : "");
    PumpMessages();
}

void ProgressReporter::AppendLog(const char* text)
{
    if (text)
        m_strLog += text;
    // The field always gets the whole log, so an empty append still refreshes it.
    m_view.showLog(m_strLog);
    PumpMessages();
}

void ProgressReporter::ReportError(const char* message, const std::exception* failure)
{
    ReportError(message, failure, std::string());
}

void ProgressReporter::ReportError(const char* message, const std::exception* failure, const std::string& hint)
{
    std::string line = translated("update", "Error:") + " ";
    if (message) {
        line += message;
        line += " : ";
    }
    if (failure)
        line += failureText(*failure);
    m_errorLines.push_back(line);
    // Pushed together with the line, so both lists share an index. A kind set through
    // exchangeErrorKind wins over the failure's own.
    m_errorKinds.push_back(m_errorKind.value_or(errorKindOf(failure)));
    line += "\r\n";
    if (!hint.empty())
        line += hint + "\r\n";
    // The user sees the box first; the log gets the line only once the box is closed.
    m_view.showError(line);
    AppendLog(line.c_str());
}

std::optional<ErrorKind> ProgressReporter::exchangeErrorKind(std::optional<ErrorKind> kind)
{
    std::swap(kind, m_errorKind);
    return kind;
}

void ProgressReporter::PumpMessages()
{
    m_view.pumpMessages();
}

std::string ProgressReporter::MakeTempFileName()
{
    // The lock taken is then the other reporter's, so workers sharing its folder get their names
    // one at a time.
    if (m_namesFrom != nullptr)
        return m_namesFrom->MakeTempFileName();
    const std::lock_guard<std::mutex> lock(m_runFolderMutex);
    return m_runFolder.newFileName();
}

void ProgressReporter::removeRunFolder()
{
    const std::lock_guard<std::mutex> lock(m_runFolderMutex);
    // With m_namesFrom set, this folder has given out no names, and the shared one is left alone.
    m_runFolder.remove();
}
