#include "ui/CProgressDlg.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

#include "base/FailureText.h"
#include "base/Translation.h"
#include "sites/CSiteInfo.h"
#include "ui/AppIcon.h"
#include "ui/DialogUnits.h"
#include "ui/LocalText.h"
#include "ui/MessageBoxes.h"
#include "ui/SiteRows.h"
#include "ui/TrustQuestionBox.h"
#include "ui/WindowSizes.h"
#include "ui_CProgressDlg.h"
#include "update/RunSummary.h"
#include "update/UpdateRun.h"

namespace {

// A box shows lines, not CR LF pairs.
QString boxText(const std::string& text)
{
    return toQt(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

CProgressDlg::CProgressDlg(const std::vector<CSiteInfo*>* sites, int mode, MessageBoxes& boxes,
                           std::string releaseUrl, QWidget* parent)
    : QDialog(parent)
    , ProgressReporter(static_cast<ProgressView&>(*this))
    , m_pSites(sites)
    , m_nMode(mode)
    , m_ui(std::make_unique<Ui::CProgressDlg>())
    , m_boxes(boxes)
    , m_releaseUrl(std::move(releaseUrl))
    , m_startTimer(new QTimer(this))
{
    m_ui->setupUi(this);
    m_rows = std::make_unique<SiteRows>(*m_ui->siteStates, *m_ui->runBar);
    setWindowIcon(appIcon());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    const DialogUnits units(*this);
    for (QWidget* label : {m_ui->siteLabel, m_ui->operationLabel})
        units.setMinimumSize(*label, 83, 14);
    for (QWidget* edit : {m_ui->siteEdit, m_ui->operationEdit})
        edit->setMinimumWidth(units.x(250));
    m_ui->siteStates->setMinimumHeight(units.y(72)); // five sites in view
    m_ui->siteStates->header()->setStretchLastSection(true);
    m_ui->siteStates->setColumnWidth(SiteRows::SiteColumn, units.x(100));
    m_ui->siteStates->setColumnWidth(SiteRows::StateColumn, units.x(60));
    // Room for "123 of 500 files, 103.1 of 140.2 MB" on one line.
    m_ui->siteStates->setColumnWidth(SiteRows::FilesColumn, units.x(125));
    m_ui->logEdit->setMinimumSize(units.size(343, 100));
    units.setMinimumSize(*m_ui->closeButton, 50, 14);
    // The list of sites and the log share the room, the log the most.
    m_ui->progressLayout->setRowStretch(2, 1);
    m_ui->splitter->setStretchFactor(0, 2);
    m_ui->splitter->setStretchFactor(1, 3);
    setMinimumSize(minimumSizeHint());
    resize(units.size(400, 246 + 110).expandedTo(minimumSizeHint()));
    rememberSize(*this, QStringLiteral("ProgressWindow"));

    m_startTimer->setSingleShot(true);
    m_startTimer->setInterval(kStartTimerInterval);
    connect(m_startTimer, &QTimer::timeout, this, &CProgressDlg::onStartTimer);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &CProgressDlg::reject);
}

// Defined here because the header only declares Ui::CProgressDlg, and unique_ptr needs the whole
// type to delete it.
CProgressDlg::~CProgressDlg()
{
    // Override cursors form an application-wide stack: one left behind by a window destroyed while
    // busy would stay over every other window.
    if (m_waitCursor)
        QGuiApplication::restoreOverrideCursor();
}

void CProgressDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A show event can come more than once, for instance after the window was hidden; only the
    // first one arms the timer.
    if (!m_opened) {
        m_opened = true;
        m_startTimer->start();
    }
}

void CProgressDlg::onStartTimer()
{
    // A window that was closed before its timer fired runs nothing, and none runs twice.
    if (m_runStarted || !isVisible())
        return;
    m_runStarted = true;
    std::vector<std::string> names;
    for (const CSiteInfo* site : *m_pSites)
        names.push_back(site->m_strName);
    showSites(names);
    m_runReportsStages = false;
    m_inRun = true;
    // A trust the user gives lands in the borrowed records, which the main window saves at Close:
    // the site's own at once, the host's other sites' once the run's threads are done with them.
    TrustQuestionBox trust(m_boxes, this, m_listSites.value_or(*m_pSites));
    try {
        // Every choice the window makes for the run is made here.
        RunOptions options;
        options.keepGoing = m_keepGoing;
        options.askTrust = trust.question();
        options.refuseLogin = m_loginRefusal;
        options.trustCommand = m_trustCommand;
        options.sitesAtOnce = kUpdateSitesAtOnce;
        m_result = RunUpdate(*this, *m_pSites, m_nMode, m_releaseUrl, options);
    } catch (const std::exception& error) {
        // The run catches around its steps; this is the last guard before the event loop.
        m_boxes.showError(this, toQt(failureText(error)));
    }
    trust.giveToOthers();
    m_inRun = false;
    if (m_result) {
        showFinalStages(*m_result);
        showEndTexts(*m_result);
        // After the run's own last line, and below the text of its last box.
        const std::string summary = summaryLine(*m_result);
        AppendLog((summary + "\r\n").c_str());
        if (m_lastBox)
            m_boxes.showInformation(this, boxText(*m_lastBox) + QStringLiteral("\n\n") + toQt(summary));
        else if (m_keepGoing && m_rows->failedCount() > 0)
            showFailedCount(summary);
    } else if (m_lastBox) {
        m_boxes.showInformation(this, boxText(*m_lastBox));
    }
    m_lastBox.reset();
    emit runFinished();
}

void CProgressDlg::setKeepGoing(bool keepGoing)
{
    m_keepGoing = keepGoing;
}

void CProgressDlg::setLoginRefusal(LoginRefusal refusal)
{
    m_loginRefusal = std::move(refusal);
}

void CProgressDlg::setTrustCommand(TrustCommand command)
{
    m_trustCommand = std::move(command);
}

void CProgressDlg::setListSites(std::vector<CSiteInfo*> sites)
{
    m_listSites = std::move(sites);
}

void CProgressDlg::reject()
{
    // Only asks the run to stop; the window stays open and needs a second press once the run is
    // over. Closing right away would end the dialog under a run that is still using it, since this
    // call arrives through pumpMessages.
    if (m_nBusy != 0) {
        m_bCancel = true;
        return;
    }
    QDialog::reject();
}

void CProgressDlg::done(int result)
{
    // Both accepting and rejecting a dialog end here, so a window closed within the first 50
    // milliseconds never starts its run.
    m_startTimer->stop();
    QDialog::done(result);
}

void CProgressDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter must not end a busy run without a cancel request; once the run is over it closes
    // the window as the button does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        if (m_nBusy == 0)
            reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CProgressDlg::showSite(const std::string& label)
{
    m_ui->siteEdit->setText(toQt(label));
}

void CProgressDlg::showOperation(const std::string& text)
{
    m_ui->operationEdit->setText(toQt(text));
    // On screen now, even if the run then blocks in a long network call.
    m_ui->operationEdit->repaint();
}

// Adds only the tail of the log: with 100 bytes shown and 130 passed, bytes 100 to 129 are
// inserted; with an equal size and an untouched field nothing changes. The first call replaces the
// whole text, because even an empty document counts one character while m_shownLogCharacters
// starts at 0.
void CProgressDlg::showLog(const std::string& wholeLog)
{
    QPlainTextEdit& field = *m_ui->logEdit;
    QScrollBar& bar = *field.verticalScrollBar();
    // Must be read before the text changes, as new lines raise the maximum and a bar at the end
    // would no longer seem to be there.
    const bool following = bar.value() == bar.maximum();
    const int keptAt = bar.value();
    const int keptColumn = field.horizontalScrollBar()->value();
    // The log only grows; what was typed into the field, or a log that began anew, is replaced
    // whole.
    if (wholeLog.size() < m_shownLogBytes || field.document()->characterCount() != m_shownLogCharacters) {
        field.setPlainText(toQt(wholeLog));
    } else if (wholeLog.size() > m_shownLogBytes) {
        // A separate cursor leaves the user's own caret and selection in the field alone.
        QTextCursor end(field.document());
        end.movePosition(QTextCursor::End);
        end.insertText(toQt(wholeLog.substr(m_shownLogBytes)));
    }
    m_shownLogBytes = wholeLog.size();
    m_shownLogCharacters = field.document()->characterCount();
    bar.setValue(following ? bar.maximum() : keptAt);
    field.horizontalScrollBar()->setValue(keptColumn);
}

void CProgressDlg::showError(const std::string& line)
{
    if (m_inRun && !m_runReportsStages && m_currentRow >= 0)
        setRowStage(static_cast<std::size_t>(m_currentRow), SiteStage::Failed, 0, 0);
    // The log's block is the holder's: its errors are the holder's.
    const int row = m_runReportsStages ? m_logHolderRow : m_currentRow;
    if (takeSiteError(row >= 0 ? std::optional<std::size_t>(row) : std::nullopt, line))
        return;
    m_boxes.showError(this, boxText(line));
}

bool CProgressDlg::takeSiteError(std::optional<std::size_t> row, const std::string& line)
{
    // Outside a site (the release source before any site) the box stays: the run ends there.
    if (!m_inRun || !row || *row >= m_rows->count())
        return false;
    const SiteStage stage = m_rows->stage(*row);
    if (stage != SiteStage::Checking && stage != SiteStage::Uploading && stage != SiteStage::Failed)
        return false;
    m_rows->setReason(*row, line);
    return m_keepGoing;
}

void CProgressDlg::showFailedCount(const std::string& summary)
{
    const std::size_t failed = m_rows->failedCount();
    const QString text = failed == 1 ? tr("1 site failed. Its row and the log say why.")
                                     : tr("%1 sites failed. Their rows and the log say why.").arg(failed);
    m_boxes.showError(this, text + QStringLiteral("\n\n") + toQt(summary));
}

void CProgressDlg::showEndTexts(const RunResult& result)
{
    if (kUpdateSitesAtOnce < 2 || m_pSites->size() < 2)
        return;
    // One after another, the site field names the site the run ended at: without keep-going the
    // first that failed, else the last it reached.
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < m_pSites->size() && i < result.sites.size(); ++i) {
        if (result.sites[i].state != SiteState::NotTried)
            last = i;
        if (!m_keepGoing && result.sites[i].state == SiteState::Failed)
            break;
    }
    if (last) {
        const CSiteInfo& site = *(*m_pSites)[*last];
        showSite(filled(translated("update", "%1 (%2 as %3)"), {site.m_strName, site.m_strServer, site.m_strUser}));
    }
    if (result.outcome == RunOutcome::Failed && !result.latestVersion.empty()) {
        showOperation(translated("update", "An error occured"));
        return;
    }
    // A canceled run leaves its last operation, without the site's name before it.
    const QString shown = m_ui->operationEdit->text();
    for (const CSiteInfo* site : *m_pSites) {
        const QString prefix = toQt(site->m_strName) + QStringLiteral(": ");
        if (shown.startsWith(prefix)) {
            m_ui->operationEdit->setText(shown.mid(prefix.size()));
            break;
        }
    }
}

void CProgressDlg::showInformation(const std::string& text)
{
    if (m_inRun) {
        // Each new text replaces the one before, so only the last is shown after the run.
        m_lastBox = text;
        return;
    }
    m_boxes.showInformation(this, boxText(text));
}

void CProgressDlg::showSiteName(const std::string&)
{
    ++m_logHolderRow;
    // The window's own view of the run: the next site that waits is the one the run turns to.
    if (m_runReportsStages)
        return;
    if (m_currentRow >= 0 && static_cast<std::size_t>(m_currentRow) < m_rows->count()
        && m_rows->stage(static_cast<std::size_t>(m_currentRow)) != SiteStage::Failed)
        setRowStage(static_cast<std::size_t>(m_currentRow), SiteStage::Done, 0, 0);
    ++m_currentRow;
    if (m_currentRow < m_ui->siteStates->topLevelItemCount())
        setRowStage(static_cast<std::size_t>(m_currentRow), SiteStage::Checking, 0, 0);
}

void CProgressDlg::showFileCount(std::size_t number, std::size_t count)
{
    if (!m_runReportsStages && m_currentRow >= 0)
        setRowStage(static_cast<std::size_t>(m_currentRow), SiteStage::Uploading, number, count);
}

void CProgressDlg::showSites(const std::vector<std::string>& names)
{
    m_rows->reset(names);
    m_currentRow = -1;
    m_logHolderRow = -1;
}

void CProgressDlg::showSiteStage(std::size_t index, SiteStage stage, std::size_t number, std::size_t count)
{
    // From the first reported stage on, the window stops guessing rows from site names, file
    // counts and errors, until the next run start resets this.
    m_runReportsStages = true;
    setRowStage(index, stage, number, count);
}

void CProgressDlg::showSiteBytes(std::size_t index, std::uint64_t sent, std::uint64_t total)
{
    m_rows->setBytes(index, sent, total);
}

void CProgressDlg::setRowStage(std::size_t index, SiteStage stage, std::size_t number, std::size_t count)
{
    m_rows->setStage(index, stage, number, count);
}

void CProgressDlg::showFinalStages(const RunResult& result)
{
    for (std::size_t i = 0; i < result.sites.size(); ++i) {
        SiteStage stage = SiteStage::NotTried;
        switch (result.sites[i].state) {
        case SiteState::NotTried:
            stage = SiteStage::NotTried;
            break;
        case SiteState::UpToDate:
            stage = SiteStage::UpToDate;
            break;
        case SiteState::NeedsUpdate:
            stage = SiteStage::NeedsUpdate;
            break;
        case SiteState::Updated:
            stage = SiteStage::Done;
            break;
        case SiteState::Failed:
            stage = SiteStage::Failed;
            break;
        case SiteState::Canceled:
            stage = SiteStage::Canceled;
            break;
        }
        setRowStage(i, stage, 0, 0);
        if (stage == SiteStage::Failed && !result.sites[i].error.empty())
            m_rows->setReason(i, result.sites[i].error);
    }
}

void CProgressDlg::showSiteError(const std::string& site, const std::string& line)
{
    if (takeSiteError(m_rows->goingNamed(site), line))
        return;
    m_boxes.showError(this, tr("Site \"%1\":\n%2").arg(toQt(site), boxText(line)));
}

void CProgressDlg::pumpMessages()
{
    // User input included, or a press of Cancel would never land during the run.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CProgressDlg::showBusy(bool busy)
{
    m_ui->closeButton->setText(busy ? tr("Cancel") : tr("Close"));
    // Repeated calls with the same value must not push or pop again, so that each override cursor
    // set here is restored exactly once.
    if (busy == m_waitCursor)
        return;
    m_waitCursor = busy;
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

void CProgressDlg::stopStartTimer()
{
    // A start still pending is dropped, and showing the window again doesn't rearm it, as m_opened
    // stays set.
    m_startTimer->stop();
}
