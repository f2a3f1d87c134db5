/*
 * Turns each box call into a Box appended to boxes and shown to onBox. The two questions then take
 * their reply from the front of their own queue, or false once it is empty.
 */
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
    return answer({Box::Retry, owner, text}, retryAnswers);
}

bool RecordingMessageBoxes::askYesNo(QWidget* owner, const QString& text)
{
    return answer({Box::YesNo, owner, text}, yesNoAnswers);
}

bool RecordingMessageBoxes::answer(Box box, std::deque<bool>& answers)
{
    // Recorded before the queue is read, so onBox can still queue the answer to this question.
    record(std::move(box));
    if (answers.empty())
        return false;
    const bool given = answers.front();
    answers.pop_front();
    return given;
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
