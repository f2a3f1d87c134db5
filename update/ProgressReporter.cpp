#include "update/ProgressReporter.h"

#include "net/Failure.h"
#include "release/TempFileName.h"
#include "update/ProgressView.h"

namespace {
// The failure's text arrives through a buffer of this size preset to "Unknown error", so a
// failure that writes nothing still says something and a long text is cut, not overrun.
constexpr std::size_t kErrorTextCapacity = 600;
} // namespace

ProgressReporter::ProgressReporter(ProgressView& view)
    : m_view(view)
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

void ProgressReporter::ReportError(const char* message, const Failure* failure)
{
    std::string line = "Error: ";
    if (message) {
        line += message;
        line += " : ";
    }
    if (failure) {
        char buffer[kErrorTextCapacity] = "Unknown error";
        // Whatever the failure answers, the buffer says what is shown.
        (void)failure->GetErrorMessage(buffer, sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';
        line += buffer;
    }
    line += "\r\n";
    // The user sees the box first; the log gets the line only once the box is closed.
    m_view.showError(line);
    AppendLog(line.c_str());
}

void ProgressReporter::PumpMessages()
{
    m_view.pumpMessages();
}

std::string ProgressReporter::MakeTempFileName()
{
    return makeTempFileName();
}
