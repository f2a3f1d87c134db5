#pragma once

class QString;
class QWidget;

// Every message box of the windows goes through this, so a test can answer it. The boxes carry
// the application's name as caption; owner is the window the box belongs to.
class MessageBoxes
{
public:
    virtual ~MessageBoxes();

    virtual void showError(QWidget* owner, const QString& text) = 0;       // error icon, OK
    virtual void showInformation(QWidget* owner, const QString& text) = 0; // information icon, OK
    virtual bool askRetry(QWidget* owner, const QString& text) = 0;        // error icon, Retry/Cancel; true for Retry
    virtual bool askYesNo(QWidget* owner, const QString& text) = 0;        // warning icon, Yes/No, No first; true for Yes
};
