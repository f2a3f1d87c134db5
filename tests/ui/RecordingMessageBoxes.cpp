#include "tests/ui/RecordingMessageBoxes.h"

void RecordingMessageBoxes::showError(QWidget* owner, const QString& text)
{
    record({Box::Error, owner, text});
}

void RecordingMessageBoxes::showInformation(QWidget* owner, const QString& text)
{
    record({Box::Information, owner, text});
}

bool RecordingMessageBoxes::askRetry(QWidget* owner, const QString& text)
{
    record({Box::Retry, owner, text});
    if (retryAnswers.empty())
        return false;
    const bool answer = retryAnswers.front();
    retryAnswers.pop_front();
    return answer;
}

QStringList RecordingMessageBoxes::texts() const
{
    QStringList result;
    for (const Box& box : boxes)
        result << box.text;
    return result;
}

void RecordingMessageBoxes::record(Box box)
{
    boxes.push_back(box);
    if (onBox)
        onBox(boxes.back());
}
