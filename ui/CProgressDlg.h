#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "progress/ProgressReporter.h"
#include "progress/ProgressView.h"
#include "update/UpdateRun.h"

class CSiteInfo;
class MessageBoxes;
class QTimer;
class SiteRows;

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
    // The list's records (borrowed, outliving the window): a trust given for one site of the run
    // is given to those of the same server, port and protocol too once the run has returned, and
    // the run's later sites of that host are not asked again. Unless set: the run's own sites.
    void setListSites(std::vector<CSiteInfo*> sites);
    // A failed site is reported and the run goes on with the next (RunOptions::keepGoing); off
    // unless set before the window opens.
    void setKeepGoing(bool keepGoing);
    // What the run returned, once it has; nothing when the window closed before it started.
    const std::optional<RunResult>& result() const { return m_result; }

    // The Cancel command: button, Esc and the close box.
    void reject() override;
    void done(int result) override;

    // ProgressView
    void showSite(const std::string& label) override;
    void showSiteName(const std::string& name) override;
    void showOperation(const std::string& text) override;
    // Appends what is new since the last call, so the field follows its newest line unless the
    // user has scrolled up; whatever was typed into it is gone with the next line.
    void showLog(const std::string& wholeLog) override;
    void showError(const std::string& line) override;
    // During the run the last box waits for the run's end, to show the summary below its text.
    void showInformation(const std::string& text) override;
    void pumpMessages() override;
    void showBusy(bool busy) override; // "Cancel" and the wait cursor while busy, "Close" after
    void stopStartTimer() override;
    void showFileCount(std::size_t number, std::size_t count) override;
    void showSites(const std::vector<std::string>& names) override;
    void showSiteStage(std::size_t index, SiteStage stage, std::size_t number, std::size_t count) override;
    void showSiteBytes(std::size_t index, std::uint64_t sent, std::uint64_t total) override;
    void showSiteError(const std::string& site, const std::string& line) override;

signals:
    void runFinished(); // the run has returned; the window stays open with its log

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onStartTimer();
    void setRowStage(std::size_t index, SiteStage stage, std::size_t number, std::size_t count);
    // The rows from what the run returned: a run that reports no stages of its own still ends
    // with every site's state.
    void showFinalStages(const RunResult& result);
    // The site field and the operation field as a run of one site after another leaves them,
    // when several sites went at once and the last words were some site's own.
    void showEndTexts(const RunResult& result);
    // With keep-going, a site's error goes to its row and the log, and the run does not stop for
    // a box; true when it was taken so.
    bool takeSiteError(std::optional<std::size_t> row, const std::string& line);
    // The one box at the end of a keep-going run with sites failed.
    void showFailedCount(const std::string& summary);

    LoginRefusal m_loginRefusal;
    TrustCommand m_trustCommand;
    std::optional<std::vector<CSiteInfo*>> m_listSites;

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
    bool m_keepGoing = false;
    std::optional<RunResult> m_result;
    bool m_inRun = false;
    std::optional<std::string> m_lastBox; // the run's last information box, until the run returns
    // The rows follow the window's own view of the run (which site, which file) until the run
    // reports stages itself.
    bool m_runReportsStages = false;
    int m_currentRow = -1;
    std::unique_ptr<SiteRows> m_rows;
    int m_logHolderRow = -1; // the site whose block the log shows: the sites take it in order
    std::size_t m_shownLogBytes = 0; // how much of the log the field holds
    int m_shownLogCharacters = 0;    // the field's length after the last append: typing changes it
};
