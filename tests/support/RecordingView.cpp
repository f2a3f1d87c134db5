/*
 * Appends one event for each call of the view interface, so that a test can check texts and their
 * order afterwards with texts() and count(). The latest site, operation, log and busy state are
 * kept besides. The hooks run after the event is recorded, so a test acting inside one already
 * finds it in the list.
 */
#include "tests/support/RecordingView.h"

#include <algorithm>

void RecordingView::showSite(const std::string& label)
{
    site = label;
    events.push_back({Event::Site, label});
}

void RecordingView::showOperation(const std::string& text)
{
    operation = text;
    events.push_back({Event::Operation, text});
    // A hook the test did not set is empty, and calling an empty std::function throws.
    if (onOperation)
        onOperation(text);
}

void RecordingView::showLog(const std::string& wholeLog)
{
    log = wholeLog;
    events.push_back({Event::Log, wholeLog});
}

void RecordingView::showError(const std::string& line)
{
    events.push_back({Event::Error, line});
    if (onError)
        onError(line);
}

void RecordingView::showInformation(const std::string& text)
{
    events.push_back({Event::Information, text});
}

void RecordingView::pumpMessages()
{
    events.push_back({Event::Pump, {}});
    if (onPump)
        onPump();
}

void RecordingView::showBusy(bool on)
{
    busy = on;
    events.push_back({Event::Busy, on ? "busy" : "idle"});
}

void RecordingView::stopStartTimer()
{
    events.push_back({Event::StopTimer, {}});
}

std::vector<std::string> RecordingView::texts(Event::Kind kind) const
{
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.kind == kind)
            out.push_back(e.text);
    return out;
}

int RecordingView::count(Event::Kind kind) const
{
    return static_cast<int>(std::count_if(events.begin(), events.end(), [kind](const Event& e) { return e.kind == kind; }));
}
