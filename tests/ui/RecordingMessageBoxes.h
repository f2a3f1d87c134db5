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
        enum Kind { Error, Information, Retry, YesNo } kind;
        QWidget* owner;
        QString text;
    };

    void showError(QWidget* owner, const QString& text) override;
    void showInformation(QWidget* owner, const QString& text) override;
    bool askRetry(QWidget* owner, const QString& text) override;
    bool askYesNo(QWidget* owner, const QString& text) override;

    QStringList texts() const;

    std::vector<Box> boxes;
    std::deque<bool> retryAnswers; // Cancel once they run out
    std::deque<bool> yesNoAnswers; // No once they run out
    std::function<void(const Box&)> onBox;

private:
    void record(Box box);
    bool answer(Box box, std::deque<bool>& answers);
};
