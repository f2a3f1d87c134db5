#pragma once

#include <QMessageBox>

#include "ui/MessageBoxes.h"

// The program's real message boxes: QMessageBox, plain text, captioned with the application name.
class WidgetMessageBoxes : public MessageBoxes
{
public:
    void showError(QWidget* owner, const QString& text) override;
    void showInformation(QWidget* owner, const QString& text) override;
    bool askRetry(QWidget* owner, const QString& text) override;
    bool askYesNo(QWidget* owner, const QString& text) override;

private:
    static int run(QWidget* owner, QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
                   QMessageBox::StandardButton preselected = QMessageBox::NoButton);
};
