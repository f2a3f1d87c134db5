#pragma once

#include <QObject>

// Lets only digits be typed into the line edit it watches. Pasted text and text set by the
// program pass unchanged, so the field's read-back still has to check what it holds.
class DigitsOnlyFilter : public QObject
{
    Q_OBJECT

public:
    explicit DigitsOnlyFilter(QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
