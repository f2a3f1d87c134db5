#include "ui/WidgetMessageBoxes.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

#include "ui/AppIcon.h"

void WidgetMessageBoxes::showError(QWidget* owner, const QString& text)
{
    run(owner, QMessageBox::Critical, text, QMessageBox::Ok);
}

void WidgetMessageBoxes::showInformation(QWidget* owner, const QString& text)
{
    run(owner, QMessageBox::Information, text, QMessageBox::Ok);
}

bool WidgetMessageBoxes::askRetry(QWidget* owner, const QString& text)
{
    return run(owner, QMessageBox::Critical, text, QMessageBox::Retry | QMessageBox::Cancel)
        == QMessageBox::Retry;
}

bool WidgetMessageBoxes::askYesNo(QWidget* owner, const QString& text)
{
    // Enter, or a hurried click on the default, must not give a yes.
    return run(owner, QMessageBox::Warning, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

int WidgetMessageBoxes::run(QWidget* owner, QMessageBox::Icon icon, const QString& text,
                            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton preselected)
{
    // Texts come from servers and files: never let them be read as rich text.
    QMessageBox box(icon, QCoreApplication::applicationName(), text, buttons, owner);
    box.setTextFormat(Qt::PlainText);
    if (preselected != QMessageBox::NoButton)
        box.setDefaultButton(preselected);
    box.setWindowIcon(appIcon());
    // A box opened under a wait cursor (Verify) still wants an arrow to be clicked with.
    const bool waiting = QGuiApplication::overrideCursor() != nullptr;
    if (waiting)
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    if (waiting)
        QGuiApplication::restoreOverrideCursor();
    return answer;
}
