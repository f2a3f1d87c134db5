/*
 * Runs the main window over one list of site records, m_sites, and a tree of rows that refer to
 * those records. The first show loads the records and makes a row for each; adding, importing,
 * editing and removing keep record and row in step and end in refreshRows() and UpdateButtons(). A
 * check runs in the background and its outcomes find their rows by id, while an update runs in a
 * modal progress window and its results find theirs by the record's address. Closing first waits
 * for a running check to end, then saves the records.
 */
#include "app/CUpdaterDlg.h"

#include <optional>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeySequence>
#include <QTimer>

#include "app/CAboutDlg.h"
#include "app/SiteFields.h"
#include "app/SiteManagerImport.h"
#include "app/SiteRow.h"
#include "app/OpenCheckSetting.h"
#include "app/StatusCheckJob.h"
#include "ui/AppIcon.h"
#include "ui/CProgressDlg.h"
#include "ui/CSiteDlg.h"
#include "ui/DialogUnits.h"
#include "ui/LocalText.h"
#include "ui/MessageBoxes.h"
#include "ui/WaitCursor.h"
#include "ui/WindowSizes.h"
#include "ui_CUpdaterDlg.h"
#include "progress/ErrorHints.h"
#include "update/PasswordRefusal.h"
#include "sites/SiteListWarnings.h"

namespace {

// The row id sits on the name column under this role; SiteList keeps a row's state under
// Qt::UserRole + 1, so neither overwrites the other.
constexpr int kRowIdRole = Qt::UserRole;
constexpr auto NameColumn = SiteList::NameColumn;
constexpr auto InstalledColumn = SiteList::InstalledColumn;
using State = SiteList::State;

} // namespace

// Builds and connects the widgets; the sites are not read until showEvent(). m_sites is given
// m_savePrompt, so the prompt has to be constructed first, which the order of declaration in the
// class decides.
CUpdaterDlg::CUpdaterDlg(SecretStore& store, MessageBoxes& boxes, std::string siteListPath,
                         std::string releaseUrl, QWidget* parent)
    : QDialog(parent)
    , m_boxes(boxes)
    , m_savePrompt(boxes, this)
    , m_sites(store, m_savePrompt, std::move(siteListPath))
    , m_ui(std::make_unique<Ui::CUpdaterDlg>())
    , m_releaseUrl(std::move(releaseUrl))
{
    m_ui->setupUi(this);
    setWindowIcon(appIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    const DialogUnits units(*this);
    m_ui->siteList->setMinimumSize(units.size(245, 83));
    for (QWidget* button : {m_ui->addButton, m_ui->removeButton, m_ui->editButton, m_ui->checkButton,
                            m_ui->selectNeedingButton, m_ui->updateButton, m_ui->closeButton})
        units.setMinimumSize(*button, 50, 14);
    m_ui->noticeLabel->setMinimumHeight(units.y(14));
    // The list takes whatever room the window is given.
    m_ui->mainLayout->setStretchFactor(m_ui->installationsGroup, 1);
    m_ui->siteList->fitColumns(units);
    setMinimumSize(minimumSizeHint());
    // Wider and taller than the one-column template: four columns, and more rows in view.
    resize(units.size(480, 250).expandedTo(minimumSizeHint()));
    rememberSize(*this, QStringLiteral("MainWindow"));

    // No system menu to extend here: the About box sits in the window's context menu and on F1.
    auto* about = new QAction(tr("&About upormiva..."), this);
    // A shortcut works only while its action belongs to a widget, so addAction() below is what
    // makes F1 respond, besides putting the entry in the context menu.
    about->setShortcut(QKeySequence(Qt::Key_F1));
    connect(about, &QAction::triggered, this, &CUpdaterDlg::onAbout);
    addAction(about);
    auto* import = new QAction(tr("&Import from FileZilla..."), this);
    // The lambda drops the bool that triggered() carries, so onImport() runs with its default
    // empty name and asks for the file.
    connect(import, &QAction::triggered, this, [this] { onImport(); });
    addAction(import);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(m_ui->addButton, &QPushButton::clicked, this, &CUpdaterDlg::onAdd);
    connect(m_ui->removeButton, &QPushButton::clicked, this, &CUpdaterDlg::onRemove);
    connect(m_ui->editButton, &QPushButton::clicked, this, &CUpdaterDlg::onEdit);
    connect(m_ui->checkButton, &QPushButton::clicked, this, &CUpdaterDlg::onCheck);
    connect(m_ui->updateButton, &QPushButton::clicked, this, &CUpdaterDlg::accept);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &CUpdaterDlg::reject);
    connect(m_ui->siteList, &QTreeWidget::itemDoubleClicked, this, [this] {
        onEdit();
        UpdateButtons();
    });
    // Two signals are needed because the focused row and the selection change independently: Edit
    // and Remove follow the first, Update the second.
    connect(m_ui->siteList, &QTreeWidget::currentItemChanged, this, &CUpdaterDlg::UpdateButtons);
    connect(m_ui->siteList, &QTreeWidget::itemSelectionChanged, this, &CUpdaterDlg::UpdateButtons);
    connect(m_ui->filterEdit, &QLineEdit::textChanged, m_ui->siteList, &SiteList::setFilter);
    connect(m_ui->selectNeedingButton, &QPushButton::clicked, m_ui->siteList, &SiteList::selectVisibleNeedingUpdate);
    connect(m_ui->siteList, &SiteList::countsChanged, this,
            [this] { m_ui->countsLabel->setText(m_ui->siteList->countsText()); });
    // Each change of the box is written at once, not when the window closes. The setChecked() in
    // showEvent() can come through here too and then writes back the value just read.
    connect(m_ui->checkAtOpenCheck, &QCheckBox::toggled, this, &setCheckSitesAtOpen);
}


CUpdaterDlg::~CUpdaterDlg() = default; // a check still running is canceled and waited for

void CUpdaterDlg::showEvent(QShowEvent* event)
{
    // A window gets a show event each time it is shown again. Loading twice would add a second set
    // of rows and drop unsaved edits, so the work is done on the first one alone.
    if (!m_opened) {
        m_opened = true;
        m_nMode = 0;
        m_ui->oldVersionOnlyRadio->setChecked(true);
        m_ui->keepGoingCheck->setChecked(false); // never stored: every start begins without it
        const WaitCursor busy; // a long list and a slow secret store
        m_sites.LoadSites();
        QStringList withoutPassword;
        QList<QTreeWidgetItem*> rows;
        for (int i = 0; i < m_sites.GetSiteCount(); ++i) {
            CSiteInfo& site = *m_sites.GetSite(i);
            rows << newRow(site);
            if (m_sites.passwordNotFound(site)) {
                SiteList::markPasswordNotFound(*rows.back());
                withoutPassword << QLatin1Char('"') + toQt(site.m_strName) + QLatin1Char('"');
            }
        }
        // The rows are gathered first and added in one call, and refreshRows() has to follow: it
        // finds rows in the tree to give them their list places, then sorts and filters.
        m_ui->siteList->addTopLevelItems(rows);
        refreshRows();
        m_ui->checkAtOpenCheck->setChecked(checkSitesAtOpen());
        if (m_ui->checkAtOpenCheck->isChecked() && m_sites.GetSiteCount() > 0)
            QTimer::singleShot(0, this, &CUpdaterDlg::onCheck); // once the window is up
        // A copied list's passwords are not under its own key; the sites that found none anywhere
        // are named once, so an update does not fail at their logins unexplained.
        if (!withoutPassword.isEmpty()) {
            // Queued, so the box opens from the event loop after this handler has returned. The
            // joined names are moved into the lambda because withoutPassword is gone by then.
            QMetaObject::invokeMethod(this, [this, names = withoutPassword.join(QStringLiteral(", "))] {
                m_boxes.showInformation(this, tr("No password was found in the secret store for the sites %1. Enter "
                                                 "each one's password with Edit.")
                                                  .arg(names));
            }, Qt::QueuedConnection);
        }
        // What the reader passed over, in one box once the window is up.
        if (const std::vector<std::string> warnings = siteListFileWarnings(m_sites.GetSiteListPath()); !warnings.empty()) {
            QStringList lines;
            for (const std::string& warning : warnings)
                lines << toQt(warning);
            QMetaObject::invokeMethod(this, [this, text = lines.join(QLatin1Char('\n'))] {
                m_boxes.showInformation(this, tr("Some of the site list was not read:\n\n%1").arg(text));
            }, Qt::QueuedConnection);
        }
        // The first site with an unread password is enough: the loop stops there, so a locked
        // store gives one box and not one for each site.
        for (int i = 0; i < m_sites.GetSiteCount(); ++i) {
            if (const std::optional<std::string> unread = m_sites.unreadPassword(*m_sites.GetSite(i))) {
                // Once the window is up, so the box has a window to sit on.
                QMetaObject::invokeMethod(this, [this, error = *unread] { tellPasswordsUnread(error); },
                                          Qt::QueuedConnection);
                break;
            }
        }
        UpdateButtons();
        m_ui->siteList->setFocus(Qt::OtherFocusReason);
    }
    QDialog::showEvent(event);
}

// Makes the row but does not put it in the tree; the caller adds it and then calls refreshRows().
// The row refers to the record itself, so the record must outlive it.
SiteRow* CUpdaterDlg::newRow(CSiteInfo& site)
{
    auto* row = new SiteRow(site);
    m_ui->siteList->showFields(*row);
    forgetState(*row);
    return row;
}

// Giving a new id cuts the row off from a check already running. If the row was sent to the check
// as 3 and becomes 8 here, the outcome for 3 finds no row in onCheckFinished() and is dropped, so
// a result for the old server is never shown for the new one.
void CUpdaterDlg::forgetState(SiteRow& row)
{
    row.setData(NameColumn, kRowIdRole, QVariant::fromValue<qulonglong>(m_nextRowId++));
    row.setText(InstalledColumn, QString());
    showState(row, State::NotChecked, std::string(), std::string());
}

void CUpdaterDlg::showState(SiteRow& row, State state, const std::optional<std::string>& installed,
                            const std::string& error)
{
    // No value and an empty value differ: std::nullopt leaves the version on display, as while a
    // check runs, and an empty string clears the column.
    if (installed)
        row.setText(InstalledColumn, toQt(*installed));
    m_ui->siteList->showState(row, state, toQt(error));
}

// Places come from m_sites and must be set before refreshView(), which sorts by them when no
// column is chosen. After a removal the later records move up by one, so all places are renewed,
// not just that of the changed row.
void CUpdaterDlg::refreshRows()
{
    for (int i = 0; i < m_sites.GetSiteCount(); ++i) {
        if (SiteRow* row = m_ui->siteList->rowOf(m_sites.GetSite(i)))
            row->setListPlace(i);
    }
    m_ui->siteList->refreshView();
}

// An empty version means that none was learnt: the label and m_latestVersion keep the earlier one,
// which takeFinding() goes on comparing with.
void CUpdaterDlg::showLatest(const std::string& version)
{
    if (version.empty())
        return;
    m_latestVersion = version;
    m_ui->latestLabel->setText(tr("Latest release %1, checked %2")
                                   .arg(toQt(version), QTime::currentTime().toString(QStringLiteral("HH:mm"))));
}

void CUpdaterDlg::tellPasswordsUnread(const std::string& error)
{
    m_boxes.showError(this, tr("The site passwords could not be read from the secret store. Error: %1\n\nUnlock the "
                               "keyring, or start upormiva in a session that has one. Until then the passwords show as "
                               "not loaded, and closing the window keeps them where they are.")
                                .arg(toQt(error)));
}

// Gives the row with the keyboard focus, which need not be selected, or null when there is none,
// for instance after a filter has hidden it.
SiteRow* CUpdaterDlg::focusedRow() const
{
    const QModelIndex current = m_ui->siteList->currentIndex();
    return current.isValid() ? m_ui->siteList->siteRow(current.row()) : nullptr;
}

// Compares addresses, not contents, so two records with equal fields are still told apart.
int CUpdaterDlg::listIndexOf(const CSiteInfo* site) const
{
    for (int i = 0; i < m_sites.GetSiteCount(); ++i) {
        if (m_sites.GetSite(i) == site)
            return i;
    }
    return -1;
}

// The flags hold Select without Clear, so the row joins the selection. The one-argument
// setCurrentItem() would follow the list's selection mode and could drop the other rows.
void CUpdaterDlg::markSelectedAndFocused(QTreeWidgetItem* row)
{
    m_ui->siteList->setCurrentItem(row, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Has to run after each change of focus, selection, site count or check. A row that is focused but
// not selected enables Edit and Remove, yet not Update.
void CUpdaterDlg::UpdateButtons()
{
    const bool focused = focusedRow() != nullptr;
    m_ui->removeButton->setEnabled(focused);
    m_ui->editButton->setEnabled(focused);
    // An update waits for a check to end: both would reach the same sites, and the later answer
    // would overwrite the newer one in the list.
    m_ui->updateButton->setEnabled(!m_ui->siteList->selectedItems().isEmpty() && !checking());
    m_ui->checkButton->setEnabled(m_sites.GetSiteCount() > 0 && !checking());
    m_ui->selectNeedingButton->setEnabled(m_sites.GetSiteCount() > 0);
}

// False before the first check and again after onCheckFinished() has let go of the job, as m_check
// is null then.
bool CUpdaterDlg::checking() const
{
    return m_check && m_check->running();
}

void CUpdaterDlg::onAdd()
{
    CSiteDlg editor(m_boxes, this);
    editor.setOtherSites(m_sites.records());
    if (editor.exec() != QDialog::Accepted)
        return;
    auto site = std::make_unique<CSiteInfo>();
    copyFields(editor, *site);
    // The row is made while the unique_ptr still owns the record. release() then passes that same
    // object to m_sites, so the address the row refers to is the one rowOf() will look for.
    SiteRow* row = newRow(*site);
    m_sites.AddSite(site.release());
    m_ui->siteList->addTopLevelItem(row);
    takeFinding(editor, *row);
    refreshRows();
    if (row->isHidden())
        m_ui->filterEdit->clear(); // the new site is shown, whatever the filter hid
    markSelectedAndFocused(row);
    UpdateButtons();
}

void CUpdaterDlg::onImport(QString file)
{
    if (file.isEmpty())
        file = chooseSiteManagerFile(this);
    if (file.isEmpty())
        return;
    // Imported records are expected at the end of m_sites, so those from the old count on are the
    // new ones: with 4 before and 6 after, rows are made for 4 and 5. An import that adds nothing
    // makes no row.
    const int before = m_sites.GetSiteCount();
    importSiteManagerFile(this, m_boxes, m_sites, file);
    for (int i = before; i < m_sites.GetSiteCount(); ++i)
        m_ui->siteList->addTopLevelItem(newRow(*m_sites.GetSite(i)));
    refreshRows();
    UpdateButtons();
}

// The editor works on a copy of the fields, and the record changes only when the dialog is
// accepted. The row object stays the same, so its focus and selection survive the edit.
void CUpdaterDlg::onEdit()
{
    SiteRow* focused = focusedRow();
    if (focused == nullptr)
        return;
    SiteRow& row = *focused;
    CSiteInfo* site = &row.site();
    CSiteDlg editor(m_boxes, this);
    copyFields(*site, editor);
    editor.setOtherSites(m_sites.records(site));
    editor.setPasswordNotLoaded(m_sites.unreadPassword(*site));
    if (editor.exec() != QDialog::Accepted) {
        // A dismissed edit leaves the record alone, but a roll back made from the editor has
        // already changed the server, so the row must show it. Other findings are dropped with the
        // edit.
        if (editor.finding() && editor.finding()->putBack)
            takeFinding(editor, row); // the rollback happened on the server all the same
        return;
    }
    // The old fields are kept to compare with. A new name alone leaves the state standing; a new
    // server, port, password or other field in reachedAlike() resets it.
    CSiteInfo before = *site;
    copyFields(editor, *site);
    m_ui->siteList->showFields(row);
    if (!reachedAlike(before, *site))
        forgetState(row);
    // Comes after forgetState(), which would otherwise wipe what the editor has just learnt about
    // the new settings.
    takeFinding(editor, row);
    if (!m_sites.passwordNotFound(*site))
        SiteList::unmarkPasswordNotFound(row);
    refreshRows();
    UpdateButtons();
}

// Needs the record to hold its final fields already, since holdsFor() is asked about the site as
// the row now has it. Without a known latest release the state becomes "not checked", though the
// installed version is still shown.
void CUpdaterDlg::takeFinding(const CSiteDlg& editor, SiteRow& row)
{
    const std::optional<CSiteDlg::Finding>& found = editor.finding();
    if (!found || !found->holdsFor(row.site()))
        return;
    if (found->failed)
        showState(row, State::Failed, std::string(), found->error);
    else
        showState(row, SiteList::stateByLatest(found->installed, m_latestVersion), found->installed, std::string());
}

void CUpdaterDlg::onRemove()
{
    SiteRow* focused = focusedRow();
    if (focused == nullptr)
        return;
    const int f = m_ui->siteList->indexOfTopLevelItem(focused);
    // The index is looked up while the row exists, because the record is reached through it. The
    // row is then deleted before the record it refers to.
    const int index = listIndexOf(&focused->site());
    delete m_ui->siteList->takeTopLevelItem(f);
    m_sites.RemoveSite(index);
    refreshRows();
    // The search starts at the row above. Removing row 3 of 6 tries 2, 1, 0 and then 3 and 4 of
    // the five left; removing row 0 passes -1 and starts with the new row 0. When a filter hides
    // all the others, nothing gets the focus.
    if (QTreeWidgetItem* next = m_ui->siteList->nearestShown(f - 1))
        markSelectedAndFocused(next);
    UpdateButtons();
}

void CUpdaterDlg::accept()
{
    // The mode is 1 for always, 0 for old versions only and -1 when neither button is checked. It
    // is set before the early return, so mode() follows the buttons even if no update starts.
    m_nMode = m_ui->alwaysRadio->isChecked() ? 1 : (m_ui->oldVersionOnlyRadio->isChecked() ? 0 : -1);
    // Borrowed records, in ascending row order whatever the order they were selected in.
    std::vector<CSiteInfo*> chosen;
    for (int i = 0; i < m_sites.GetSiteCount(); ++i) {
        const SiteRow* row = m_ui->siteList->rowOf(m_sites.GetSite(i));
        if (row != nullptr && row->isSelected())
            chosen.push_back(m_sites.GetSite(i));
    }
    // Tested here as well as in UpdateButtons(), because accept() is public and can be called
    // without the button.
    if (chosen.empty() || checking())
        return;
    CProgressDlg progress(&chosen, m_nMode, m_boxes, m_releaseUrl, this);
    progress.setLoginRefusal(refuseUnreadPasswords(m_sites));
    progress.setListSites(m_sites.records());
    // The list path is copied into the lambda, so the command can be built later without going
    // back to m_sites.
    progress.setTrustCommand([path = m_sites.GetSiteListPath()](const CSiteInfo& site) {
        return trustCommandLine("upormiva", path, site.m_strName);
    });
    progress.setKeepGoing(m_ui->keepGoingCheck->isChecked());
    progress.exec();
    // Without a result the rows keep what they showed.
    if (progress.result())
        takeRunResult(*progress.result());
}

// Matches results to rows by record address, which works because the update is given pointers to
// the list's own records and the window is modal meanwhile. Results without a row are skipped.
void CUpdaterDlg::takeRunResult(const RunResult& result)
{
    showLatest(result.latestVersion);
    QList<QTreeWidgetItem*> unfinished;
    for (const SiteResult& site : result.sites) {
        SiteRow* row = m_ui->siteList->rowOf(site.site);
        if (row == nullptr)
            continue;
        SiteRow& item = *row;
        switch (site.state) {
        case SiteState::Updated:
            // After an update the installed version is the release just put there, so the run's
            // version is shown and not the one found beforehand.
            showState(item, State::UpToDate, result.latestVersion, std::string());
            break;
        case SiteState::UpToDate:
            showState(item, State::UpToDate, site.installed, std::string());
            break;
        case SiteState::NeedsUpdate:
            showState(item, State::NeedsUpdate, site.installed, std::string());
            break;
        case SiteState::Failed:
            showState(item, State::Failed, site.installed, site.error);
            unfinished << &item;
            break;
        case SiteState::NotTried:
        case SiteState::Canceled:
            unfinished << &item; // what an earlier check found still holds
            break;
        }
    }
    // The sites to look at or run again; when every site went through, the selection stays.
    if (!unfinished.isEmpty()) {
        // The failed, untried and canceled sites replace the selection, so that Update can be
        // pressed again for just those. refreshRows() below deselects those the filter hides.
        m_ui->siteList->clearSelection();
        for (QTreeWidgetItem* item : unfinished)
            item->setSelected(true);
        m_ui->siteList->scrollToItem(unfinished.front());
    }
    refreshRows();
    UpdateButtons();
}

void CUpdaterDlg::onCheck()
{
    // Storing a new job in m_check destroys the one it holds, so a second check must not start
    // while one runs.
    if (checking())
        return;
    // In list order, whatever order the view shows.
    const bool all = m_ui->siteList->selectedItems().isEmpty();
    QList<SiteRow*> rows;
    for (int i = 0; i < m_sites.GetSiteCount(); ++i) {
        SiteRow* row = m_ui->siteList->rowOf(m_sites.GetSite(i));
        if (row != nullptr && (all || row->isSelected()))
            rows << row;
    }
    if (rows.isEmpty())
        return;
    const LoginRefusal refusal = refuseUnreadPasswords(m_sites);
    std::vector<StatusCheckJob::Site> sites;
    for (SiteRow* row : rows) {
        const CSiteInfo& site = row->site();
        // Each site goes to the job with its row's present id, which is how onCheckFinished()
        // finds the row again, and with the refusal worked out here for sites whose password could
        // not be read.
        sites.push_back(StatusCheckJob::Site{row->data(NameColumn, kRowIdRole).toULongLong(), site, refusal(site)});
        showState(*row, State::Checking, std::nullopt, std::string());
    }
    m_check = std::make_unique<StatusCheckJob>(std::move(sites), m_releaseUrl);
    // Connected before start(), so the end of even a very short check is not missed.
    // UpdateButtons() comes after start(), because it asks whether the job is running.
    connect(m_check.get(), &StatusCheckJob::finished, this, &CUpdaterDlg::onCheckFinished);
    m_check->start();
    UpdateButtons();
}

// Puts the outcomes into the rows, lets go of the job, and then either finishes a close that was
// waiting or reports why the latest release is unknown.
void CUpdaterDlg::onCheckFinished()
{
    // Rows by their id: one removed meanwhile is gone, one edited has a new id and is not
    // touched.
    std::map<std::uint64_t, SiteRow*> rows;
    for (int i = 0; i < m_ui->siteList->count(); ++i)
        rows[m_ui->siteList->item(i)->data(NameColumn, kRowIdRole).toULongLong()] = m_ui->siteList->siteRow(i);
    showLatest(m_check->latestVersion());
    for (const StatusCheckJob::Outcome& outcome : m_check->outcomes()) {
        const auto found = rows.find(outcome.id);
        if (found == rows.end())
            continue;
        SiteRow& row = *found->second;
        switch (outcome.state) {
        case SiteState::UpToDate:
            showState(row, State::UpToDate, outcome.installed, std::string());
            break;
        case SiteState::NeedsUpdate:
            showState(row, State::NeedsUpdate, outcome.installed, std::string());
            break;
        case SiteState::Failed:
            showState(row, State::Failed, std::string(), outcome.error);
            break;
        default:
            // Sites the check did not settle, such as canceled ones, go from "checking..." back to
            // "not checked"; the version shown earlier stays.
            showState(row, State::NotChecked, std::nullopt, std::string());
            break;
        }
    }
    refreshRows();
    const std::string releaseError = m_check->releaseError();
    // Deleted once this signal has returned into it, with the window at the latest.
    StatusCheckJob* ended = m_check.release();
    // m_check is null from here on, so checking() is false: UpdateButtons() can enable Check and
    // Update again, and reject() below goes on to save instead of waiting once more.
    ended->setParent(this);
    ended->deleteLater();
    UpdateButtons();
    if (m_closeAfterCheck) {
        // Undoes the one override cursor reject() set when it began to wait; the two calls must
        // stay paired.
        QGuiApplication::restoreOverrideCursor();
        reject();
        return;
    }
    if (!releaseError.empty())
        m_boxes.showError(this, tr("The sites could not be checked: the latest release is not known.\n\n%1")
                                    .arg(toQt(releaseError)));
}

// Can run twice for one close. During a check the first call only cancels it and returns, and
// onCheckFinished() calls again to save and close. Further attempts meanwhile do nothing, so the
// cursor is not set a second time.
void CUpdaterDlg::reject()
{
    // A check still running is asked to end; the window closes once it has.
    if (checking()) {
        if (!m_closeAfterCheck) {
            m_closeAfterCheck = true;
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            m_check->cancel();
        }
        return;
    }
    m_closeAfterCheck = false;
    {
        // The window closes whatever the save's outcome: the user has had the Retry/Cancel choice.
        // New passwords go to the secret store one by one, which takes a while for many.
        const WaitCursor busy;
        m_ui->noticeLabel->setText(tr("Saving passwords…"));
        // repaint() draws the text at once; a normal update would wait for the event loop, which
        // does not run until SaveSites() has returned.
        m_ui->noticeLabel->repaint();
        m_sites.SaveSites();
    }
    QDialog::reject();
}

void CUpdaterDlg::onAbout()
{
    CAboutDlg about(m_sites.GetSiteListPath(), this);
    about.exec();
}
