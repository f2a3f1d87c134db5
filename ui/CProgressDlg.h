#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "progress/ProgressReporter.h"
#include "progress/ProgressView.h"
#include "update/UpdateRun.h"

class CSiteInfo;
class MessageBoxes;
class QTimer;

namespace Ui {
class CProgressDlg;
}

// The window one update runs in. It holds the reporting state (ProgressReporter) and shows it
// (ProgressView); the run starts from a one-shot timer once the window is up, and its button
// cancels while the run is busy and closes the window otherwise.
class CProgressDlg : public QDialog, public ProgressView, public ProgressReporter
{
    Q_OBJECT

public:
    // sites are borrowed, in list order, and outlive the window; a trust the user gives during
    // the run is stored in its record.
    CProgressDlg(const std::vector<CSiteInfo*>* sites, int mode, MessageBoxes& boxes,
                 std::string releaseUrl, QWidget* parent = nullptr);
    ~CProgressDlg() override;

    const std::vector<CSiteInfo*>& sites() const { return *m_pSites; }
    int mode() const { return m_nMode; }
    // Sites the run must not log in to (a password the secret store could not give); set before
    // the window opens.
    void setLoginRefusal(LoginRefusal refusal);
    // How the hint after an untrusted server's error line names the command that trusts it.
    void setTrustCommand(TrustCommand command);

    // The Cancel command: button, Esc and the close box.
    void reject() override;
    void done(int result) override;

    // ProgressView
    void showSite(const std::string& label) override;
    void showOperation(const std::string& text) override;
    void showLog(const std::string& wholeLog) override;
    void showError(const std::string& line) override;
    void showInformation(const std::string& text) override;
    void pumpMessages() override;
    void showBusy(bool busy) override; // "Cancel" and the wait cursor while busy, "Close" after
    void stopStartTimer() override;

signals:
    void runFinished(); // the run has returned; the window stays open with its log

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onStartTimer();

    LoginRefusal m_loginRefusal;
    TrustCommand m_trustCommand;

    static constexpr int kStartTimerInterval = 50; // milliseconds after the window has opened

    const std::vector<CSiteInfo*>* m_pSites;
    int m_nMode;
    std::unique_ptr<Ui::CProgressDlg> m_ui;
    MessageBoxes& m_boxes;
    std::string m_releaseUrl;
    QTimer* m_startTimer;
    bool m_opened = false;
    bool m_runStarted = false;
    bool m_waitCursor = false;
};
