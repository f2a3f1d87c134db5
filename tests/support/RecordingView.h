#pragma once

#include <functional>
#include <string>
#include <vector>

#include "progress/ProgressView.h"

// A progress view for tests: remembers everything it was asked to show, in order, and lets a
// test act at the moment something is shown (press Cancel while "Uploading" is on screen, look
// at the log while an error box is open).
class RecordingView : public ProgressView
{
public:
    struct Event
    {
        enum Kind { Site, Operation, Log, Error, Information, Pump, Busy, StopTimer } kind;
        std::string text;
    };

    void showSite(const std::string& label) override;
    void showOperation(const std::string& text) override;
    void showLog(const std::string& wholeLog) override;
    void showError(const std::string& line) override;
    void showInformation(const std::string& text) override;
    void pumpMessages() override;
    void showBusy(bool busy) override;
    void stopStartTimer() override;

    std::vector<std::string> texts(Event::Kind kind) const;
    int count(Event::Kind kind) const;

    std::vector<Event> events;
    std::string site, operation, log;
    bool busy = false;

    std::function<void(const std::string&)> onOperation; // called after the text is recorded
    std::function<void(const std::string&)> onError;     // called while the box would be open
    std::function<void()> onPump;
};
