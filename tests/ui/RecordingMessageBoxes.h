#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include "ui/MessageBoxes.h"

// Message boxes for tests: remembers every box, answers at once (Retry/Cancel from a queue), and
// lets a test look at the windows while a box would be open.
class RecordingMessageBoxes : public MessageBoxes
{
public:
    struct Box
    {
        enum Kind { Error, Information, Retry } kind;
        QWidget* owner;
        QString text;
    };

    void showError(QWidget* owner, const QString& text) override;
    void showInformation(QWidget* owner, const QString& text) override;
    bool askRetry(QWidget* owner, const QString& text) override;

    QStringList texts() const;

    std::vector<Box> boxes;
    std::deque<bool> retryAnswers; // Cancel once they run out
    std::function<void(const Box&)> onBox;

private:
    void record(Box box);
};
