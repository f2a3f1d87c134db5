#include "ui/CProgressDlg.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>

#include "base/FailureText.h"
#include "ui/AppIcon.h"
#include "ui/DialogUnits.h"
#include "ui/LocalText.h"
#include "ui/MessageBoxes.h"
#include "ui/TrustQuestionBox.h"
#include "ui_CProgressDlg.h"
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
    setWindowIcon(appIcon());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    const DialogUnits units(*this);
    for (QWidget* label : {m_ui->siteLabel, m_ui->operationLabel})
        units.setMinimumSize(*label, 83, 14);
    for (QWidget* edit : {m_ui->siteEdit, m_ui->operationEdit})
        edit->setMinimumWidth(units.x(250));
    m_ui->logEdit->setMinimumSize(units.size(343, 154));
    units.setMinimumSize(*m_ui->closeButton, 50, 14);
    setFixedSize(units.size(357, 246).expandedTo(minimumSizeHint()));

    m_startTimer->setSingleShot(true);
    m_startTimer->setInterval(kStartTimerInterval);
    connect(m_startTimer, &QTimer::timeout, this, &CProgressDlg::onStartTimer);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &CProgressDlg::reject);
}

CProgressDlg::~CProgressDlg()
{
    if (m_waitCursor)
        QGuiApplication::restoreOverrideCursor();
}

void CProgressDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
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
    try {
        // A trust the user gives lands in the borrowed record, which the main window saves at Close.
        RunOptions options;
        options.askTrust = trustQuestionBox(m_boxes, this);
        options.refuseLogin = m_loginRefusal;
        options.trustCommand = m_trustCommand;
        RunUpdate(*this, *m_pSites, m_nMode, m_releaseUrl, options);
    } catch (const std::exception& error) {
        // The run catches around its steps; this is the last guard before the event loop.
        m_boxes.showError(this, toQt(failureText(error)));
    }
    emit runFinished();
}

void CProgressDlg::setLoginRefusal(LoginRefusal refusal)
{
    m_loginRefusal = std::move(refusal);
}

void CProgressDlg::setTrustCommand(TrustCommand command)
{
    m_trustCommand = std::move(command);
}

void CProgressDlg::reject()
{
    if (m_nBusy != 0) {
        m_bCancel = true;
        return;
    }
    QDialog::reject();
}

void CProgressDlg::done(int result)
{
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

void CProgressDlg::showLog(const std::string& wholeLog)
{
    // The whole log each time: the field shows it from its first line and whatever was typed
    // into it is gone.
    m_ui->logEdit->setPlainText(toQt(wholeLog));
}

void CProgressDlg::showError(const std::string& line)
{
    m_boxes.showError(this, boxText(line));
}

void CProgressDlg::showInformation(const std::string& text)
{
    m_boxes.showInformation(this, boxText(text));
}

void CProgressDlg::pumpMessages()
{
    // User input included, or a press of Cancel would never land during the run.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CProgressDlg::showBusy(bool busy)
{
    m_ui->closeButton->setText(busy ? tr("Cancel") : tr("Close"));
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
    m_startTimer->stop();
}
