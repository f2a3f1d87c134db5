/*
 * Runs the main window over a site array in which index i and row i of the list stand for the same
 * site; adding, editing and removing keep the two in step. The first show loads the records, and
 * reject saves them before it closes. Update runs the progress window over the selected records
 * and then writes its results into the rows. A check runs while the window stays usable and finds
 * its rows again by id, because they may have changed meanwhile. The two exclude each other
 * through checking(), and UpdateButtons works out the enabled buttons from the current state.
 */
#include "app/CUpdaterDlg.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <QAction>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QTreeWidgetItem>

#include "app/CAboutDlg.h"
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

// The editor and the record carry the same seven fields under the same names, how the site is
// reached with what it trusts, the number of connections and the album's address.
template <typename From, typename To>
void copyFields(const From& from, To& to)
{
    // Assigning by name lets one template serve both ways: record to editor before it opens,
    // editor to record once it is accepted. A field missing here would never reach the editor or
    // come back from it.
    to.m_strName = from.m_strName;
    to.m_strServer = from.m_strServer;
    to.m_nPort = from.m_nPort;
    to.m_bPassive = from.m_bPassive;
    to.m_strUser = from.m_strUser;
    to.m_strPassword = from.m_strPassword;
    to.m_strPath = from.m_strPath;
    to.m_protocol = from.m_protocol;
    to.m_encryption = from.m_encryption;
    to.m_tlsPin = from.m_tlsPin;
    to.m_hostKey = from.m_hostKey;
    to.m_connections = from.m_connections;
    to.m_url = from.m_url;
}

// Whether an edit changed how the site is reached: then what a check found no longer holds.
bool reachedAlike(const CSiteInfo& a, const CSiteInfo& b)
{
    // The name, the number of connections and the album's address are not compared: renaming a
    // site keeps its version and state, while changing the port from 21 to 2121 drops them.
    return a.m_strServer == b.m_strServer && a.m_nPort == b.m_nPort && a.m_bPassive == b.m_bPassive
        && a.m_strUser == b.m_strUser && a.m_strPassword == b.m_strPassword && a.m_strPath == b.m_strPath
        && a.m_protocol == b.m_protocol && a.m_encryption == b.m_encryption && a.m_tlsPin == b.m_tlsPin
        && a.m_hostKey == b.m_hostKey;
}

// The name column carries the row's id under this role; forgetState writes it, onCheck and
// onCheckFinished read it.
constexpr int kRowIdRole = Qt::UserRole;

} // namespace

// Prepares the form, the sizes and the connections; the sites are not read until the window is
// first shown. Members are built in the order of their declaration, so the header has to keep
// m_savePrompt ahead of m_sites, which is handed a reference to it.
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
                            m_ui->updateButton, m_ui->closeButton})
        units.setMinimumSize(*button, 50, 14);
    m_ui->noticeLabel->setMinimumHeight(units.y(14));
    // The list takes whatever room the window is given.
    m_ui->mainLayout->setStretchFactor(m_ui->installationsGroup, 1);
    // Name and server share what the version and the state leave, so no column is cut off and
    // the list never scrolls sideways.
    QHeaderView& header = *m_ui->siteList->header();
    // A tree view stretches its last section by default, which would override the width measured
    // for the state column below.
    header.setStretchLastSection(false);
    header.setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    header.setSectionResizeMode(ServerColumn, QHeaderView::Stretch);
    const QFontMetrics metrics(m_ui->siteList->font());
    // Gives the widest text in the list's font plus a margin of 10 horizontal units: texts of 40,
    // 62 and 55 pixels with a margin of 15 make 77.
    const auto widest = [&](const QStringList& texts) {
        int width = 0;
        for (const QString& text : texts)
            width = std::max(width, metrics.horizontalAdvance(text));
        return width + units.x(10);
    };
    header.setSectionResizeMode(InstalledColumn, QHeaderView::Interactive);
    // No site is loaded yet, so a long sample version is measured in place of real ones.
    m_ui->siteList->setColumnWidth(InstalledColumn, widest({m_ui->siteList->headerItem()->text(InstalledColumn),
                                                            QStringLiteral("1.3.200-beta")}));
    header.setSectionResizeMode(StateColumn, QHeaderView::Interactive);
    // These are the texts that showState is given for this column; a new state belongs here too,
    // or its translation may be cut off.
    m_ui->siteList->setColumnWidth(StateColumn, widest({m_ui->siteList->headerItem()->text(StateColumn), tr("up to date"),
                                                        tr("needs update"), tr("failed"), tr("not checked"),
                                                        tr("checking...")}));
    setMinimumSize(minimumSizeHint());
    // Wider and taller than the one-column template: four columns, and more rows in view.
    resize(units.size(420, 230).expandedTo(minimumSizeHint()));
    rememberSize(*this, QStringLiteral("MainWindow"));

    // No system menu to extend here: the About box sits in the window's context menu and on F1.
    auto* about = new QAction(tr("&About upormiva..."), this);
    about->setShortcut(QKeySequence(Qt::Key_F1));
    connect(about, &QAction::triggered, this, &CUpdaterDlg::onAbout);
    // Adding the action to the window puts it in the context menu set below and also makes its
    // shortcut work.
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(m_ui->addButton, &QPushButton::clicked, this, &CUpdaterDlg::onAdd);
    connect(m_ui->removeButton, &QPushButton::clicked, this, &CUpdaterDlg::onRemove);
    connect(m_ui->editButton, &QPushButton::clicked, this, &CUpdaterDlg::onEdit);
    connect(m_ui->checkButton, &QPushButton::clicked, this, &CUpdaterDlg::onCheck);
    // Update and Close use the overridden dialog slots. Esc and the title bar's close button end
    // in reject as well, so they save the list just as Close does.
    connect(m_ui->updateButton, &QPushButton::clicked, this, &CUpdaterDlg::accept);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &CUpdaterDlg::reject);
    connect(m_ui->siteList, &QTreeWidget::itemDoubleClicked, this, [this] {
        onEdit();
        UpdateButtons();
    });
    // Both signals are needed: Remove and Edit follow the current row, Update follows the
    // selection, and either can change without the other.
    connect(m_ui->siteList, &QTreeWidget::currentItemChanged, this, &CUpdaterDlg::UpdateButtons);
    connect(m_ui->siteList, &QTreeWidget::itemSelectionChanged, this, &CUpdaterDlg::UpdateButtons);
}

CUpdaterDlg::~CUpdaterDlg() = default; // a check still running is canceled and waited for

// Everything but the call to the base class happens at the first show alone; without m_opened,
// hiding and showing the window would append all the rows again.
void CUpdaterDlg::showEvent(QShowEvent* event)
{
    if (!m_opened) {
        m_opened = true;
        m_nMode = 0;
        m_ui->oldVersionOnlyRadio->setChecked(true);
        m_ui->keepGoingCheck->setChecked(false); // never stored: every start begins without it
        const WaitCursor busy; // a long list and a slow secret store
        m_sites.LoadSites();
        QStringList withoutPassword;
        // Rows are gathered in the array's order and added in one call, so row i belongs to site i
        // from the start.
        QList<QTreeWidgetItem*> rows;
        for (int i = 0; i < m_sites.GetSiteCount(); ++i) {
            const CSiteInfo& site = *m_sites.GetSite(i);
            rows << newRow(site);
            if (m_sites.passwordNotFound(site)) {
                markPasswordNotFound(*rows.back());
                withoutPassword << QLatin1Char('"') + toQt(site.m_strName) + QLatin1Char('"');
            }
        }
        m_ui->siteList->addTopLevelItems(rows);
        // A copied list's passwords are not under its own key; the sites that found none anywhere
        // are named once, so an update does not fail at their logins unexplained.
        if (!withoutPassword.isEmpty()) {
            // The names are captured by value, because the local list is gone by the time the
            // queued call runs.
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
        for (int i = 0; i < m_sites.GetSiteCount(); ++i) {
            if (const std::optional<std::string> unread = m_sites.unreadPassword(*m_sites.GetSite(i))) {
                // Once the window is up, so the box has a window to sit on.
                QMetaObject::invokeMethod(this, [this, error = *unread] { tellPasswordsUnread(error); },
                                          Qt::QueuedConnection);
                // One message is enough: a locked keyring would otherwise bring up a box for each
                // site.
                break;
            }
        }
        UpdateButtons();
        m_ui->siteList->setFocus(Qt::OtherFocusReason);
    }
    QDialog::showEvent(event);
}

// The row comes back without an owner; the caller has to insert it into the list, which then
// deletes it.
QTreeWidgetItem* CUpdaterDlg::newRow(const CSiteInfo& site)
{
    auto* row = new QTreeWidgetItem;
    row->setText(NameColumn, toQt(site.m_strName));
    row->setText(ServerColumn, toQt(site.m_strServer));
    forgetState(*row);
    return row;
}

// The new id is what cuts the row off from a running check. If the row went out as id 4 and is
// edited, it becomes, say, id 9, and the outcome for 4 no longer finds it.
void CUpdaterDlg::forgetState(QTreeWidgetItem& row)
{
    // Ids start at 1 and just count up, so the id of a removed row is not given out again.
    row.setData(NameColumn, kRowIdRole, QVariant::fromValue<qulonglong>(m_nextRowId++));
    showState(row, tr("not checked"), std::string(), std::string());
}

// The installed version has three cases: nullopt leaves the column as it is, an empty string
// blanks it, and other text replaces it. The tooltip is rewritten each time, so an old error does
// not outlive the state it explained.
void CUpdaterDlg::showState(QTreeWidgetItem& row, const QString& state, const std::optional<std::string>& installed,
                            const std::string& error)
{
    if (installed)
        row.setText(InstalledColumn, toQt(*installed));
    row.setText(StateColumn, state);
    row.setToolTip(StateColumn, toQt(error));
}

void CUpdaterDlg::markPasswordNotFound(QTreeWidgetItem& row)
{
    QFont font = row.font(NameColumn);
    font.setItalic(true);
    row.setFont(NameColumn, font);
    row.setToolTip(NameColumn, tr("No password was found for this site. Enter it with Edit."));
}

// Changes nothing visible on a row that was never marked, so onEdit need not ask first.
void CUpdaterDlg::unmarkPasswordNotFound(QTreeWidgetItem& row)
{
    QFont font = row.font(NameColumn);
    font.setItalic(false);
    row.setFont(NameColumn, font);
    row.setToolTip(NameColumn, QString());
}

void CUpdaterDlg::tellPasswordsUnread(const std::string& error)
{
    m_boxes.showError(this, tr("The site passwords could not be read from the secret store. Error: %1\n\nUnlock the "
                               "keyring, or start upormiva in a session that has one. Until then the passwords show as "
                               "not loaded, and closing the window keeps them where they are.")
                                .arg(toQt(error)));
}

// Returns the current row, which is not the same as the selection: with rows 1 and 3 selected and
// 3 current, the answer is 3. The number also serves as the index into m_sites; -1 means there is
// no current row.
int CUpdaterDlg::focusedRow() const
{
    const QModelIndex current = m_ui->siteList->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void CUpdaterDlg::markSelectedAndFocused(int row)
{
    // The flags contain no Clear, which is why other rows stay selected; Rows extends the
    // selection over all the columns.
    m_ui->siteList->setCurrentItem(m_ui->siteList->item(row), 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Has to be called after a check starts or ends and after the number of sites changes, since
// neither is sure to raise one of the connected list signals.
void CUpdaterDlg::UpdateButtons()
{
    const bool focused = focusedRow() >= 0;
    // Remove and Edit stay enabled during a check, because the row ids let onCheckFinished skip
    // what was removed or changed.
    m_ui->removeButton->setEnabled(focused);
    m_ui->editButton->setEnabled(focused);
    // An update waits for a check to end: both would reach the same sites, and the later answer
    // would overwrite the newer one in the list.
    m_ui->updateButton->setEnabled(!m_ui->siteList->selectedItems().isEmpty() && !checking());
    // No selection is required here, as onCheck then takes all the rows.
    m_ui->checkButton->setEnabled(m_sites.GetSiteCount() > 0 && !checking());
}

bool CUpdaterDlg::checking() const
{
    // A null m_check means that no check is under way; onCheckFinished leaves it so.
    return m_check && m_check->running();
}

void CUpdaterDlg::onAdd()
{
    CSiteDlg editor(m_boxes, this);
    if (editor.exec() != QDialog::Accepted)
        return;
    auto site = std::make_unique<CSiteInfo>();
    copyFields(editor, *site);
    // The count before the insertion is the new index: with 3 sites, both the record and its row
    // go to position 3.
    const int n = m_sites.GetSiteCount();
    QTreeWidgetItem* row = newRow(*site);
    // The row was made beforehand because site is null after release(). From here on the array
    // answers for the record.
    m_sites.AddSite(site.release());
    m_ui->siteList->insertTopLevelItem(n, row);
    markSelectedAndFocused(n);
    UpdateButtons();
}

void CUpdaterDlg::onEdit()
{
    // Works on the current row alone, even when several are selected.
    const int f = focusedRow();
    if (f < 0)
        return;
    CSiteInfo* site = m_sites.GetSite(f);
    CSiteDlg editor(m_boxes, this);
    copyFields(*site, editor);
    editor.setPasswordNotLoaded(m_sites.unreadPassword(*site));
    if (editor.exec() != QDialog::Accepted)
        return;
    // copyFields overwrites the record in place, so the comparison below needs a copy of the old
    // values.
    CSiteInfo before = *site;
    copyFields(editor, *site);
    QTreeWidgetItem& row = *m_ui->siteList->item(f);
    row.setText(NameColumn, toQt(site->m_strName));
    row.setText(ServerColumn, toQt(site->m_strServer));
    // Besides clearing what was known, this gives the row a new id, so a check still running with
    // the old login cannot write its answer here.
    if (!reachedAlike(before, *site)) {
        row.setText(InstalledColumn, QString());
        forgetState(row);
    }
    // Asked again after the edit, since a password may just have been entered.
    if (!m_sites.passwordNotFound(*site))
        unmarkPasswordNotFound(row);
    UpdateButtons();
}

void CUpdaterDlg::onRemove()
{
    const int f = focusedRow();
    if (f < 0)
        return;
    // takeTopLevelItem only detaches the row, so it is deleted here. The record with the same
    // index must go too, or the rows below would point at the wrong sites.
    delete m_ui->siteList->takeTopLevelItem(f);
    m_sites.RemoveSite(f);
    // The row above becomes current: removing row 2 moves to row 1, removing row 0 moves to the
    // new row 0. When the last site goes, 0 < 0 fails and nothing is marked.
    const int next = f == 0 ? 0 : f - 1;
    if (next < m_ui->siteList->count())
        markSelectedAndFocused(next);
    // Removing the row can raise list signals while m_sites still counts the old record, so the
    // buttons are worked out once more now that both agree.
    UpdateButtons();
}

void CUpdaterDlg::accept()
{
    // 1 stands for always, 0 for old versions only, and -1 for neither button being checked.
    m_nMode = m_ui->alwaysRadio->isChecked() ? 1 : (m_ui->oldVersionOnlyRadio->isChecked() ? 0 : -1);
    // Borrowed records, in ascending row order whatever the order they were selected in.
    std::vector<CSiteInfo*> chosen;
    for (int i = 0; i < m_ui->siteList->count(); ++i) {
        if (m_ui->siteList->item(i)->isSelected())
            chosen.push_back(m_sites.GetSite(i));
    }
    // The disabled button does not cover direct calls of this public slot, so its conditions are
    // tested again.
    if (chosen.empty() || checking())
        return;
    // The progress window is given the address of chosen, which therefore has to outlive it; the
    // records in it still belong to m_sites.
    CProgressDlg progress(&chosen, m_nMode, m_boxes, m_releaseUrl, this);
    progress.setLoginRefusal(refuseUnreadPasswords(m_sites));
    progress.setTrustCommand([path = m_sites.GetSiteListPath()](const CSiteInfo& site) {
        return trustCommandLine("upormiva", path, site.m_strName);
    });
    progress.setKeepGoing(m_ui->keepGoingCheck->isChecked());
    progress.exec();
    // Without a result the rows keep what they showed before.
    if (progress.result())
        takeRunResult(*progress.result());
}

void CUpdaterDlg::takeRunResult(const RunResult& result)
{
    QList<QTreeWidgetItem*> unfinished;
    for (const SiteResult& site : result.sites) {
        int row = -1;
        // The match is by address, because accept handed out the array's own records.
        for (int i = 0; i < m_sites.GetSiteCount(); ++i) {
            if (m_sites.GetSite(i) == site.site)
                row = i;
        }
        if (row < 0)
            continue;
        QTreeWidgetItem& item = *m_ui->siteList->item(row);
        switch (site.state) {
        case SiteState::Updated:
            // The site now has the release this run installed, so the run's version is shown, not
            // the one found on the site.
            showState(item, tr("up to date"), result.latestVersion, std::string());
            break;
        case SiteState::UpToDate:
            showState(item, tr("up to date"), site.installed, std::string());
            break;
        case SiteState::NeedsUpdate:
            showState(item, tr("needs update"), site.installed, std::string());
            break;
        case SiteState::Failed:
            showState(item, tr("failed"), site.installed, site.error);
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
        // Leaves just the unfinished sites selected, ready for another Update: of five sites with
        // two updated, one failed and two not tried, the last three remain.
        m_ui->siteList->clearSelection();
        for (QTreeWidgetItem* item : unfinished)
            item->setSelected(true);
        m_ui->siteList->scrollToItem(unfinished.front());
    }
    UpdateButtons();
}

void CUpdaterDlg::onCheck()
{
    if (checking())
        return;
    QList<QTreeWidgetItem*> rows = m_ui->siteList->selectedItems();
    if (rows.isEmpty()) {
        for (int i = 0; i < m_ui->siteList->count(); ++i)
            rows << m_ui->siteList->item(i);
    }
    // selectedItems promises no particular order, so the rows are sorted to reach the job in list
    // order.
    std::sort(rows.begin(), rows.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return m_ui->siteList->indexOfTopLevelItem(a) < m_ui->siteList->indexOfTopLevelItem(b);
    });
    if (rows.isEmpty())
        return;
    const LoginRefusal refusal = refuseUnreadPasswords(m_sites);
    std::vector<StatusCheckJob::Site> sites;
    for (QTreeWidgetItem* row : rows) {
        const CSiteInfo& site = *m_sites.GetSite(m_ui->siteList->indexOfTopLevelItem(row));
        // The id travels with the site instead of the row number, because removing a row above
        // would shift the numbers while the check runs.
        sites.push_back(StatusCheckJob::Site{row->data(NameColumn, kRowIdRole).toULongLong(), site, refusal(site)});
        // nullopt keeps the version from an earlier check in view until the new answer arrives.
        showState(*row, tr("checking..."), std::nullopt, std::string());
    }
    m_check = std::make_unique<StatusCheckJob>(std::move(sites), m_releaseUrl);
    // Connected before start(), so that even a check that ends at once is noticed.
    connect(m_check.get(), &StatusCheckJob::finished, this, &CUpdaterDlg::onCheckFinished);
    m_check->start();
    UpdateButtons();
}

void CUpdaterDlg::onCheckFinished()
{
    // Rows by their id: one removed meanwhile is gone, one edited has a new id and is not
    // touched.
    std::map<std::uint64_t, QTreeWidgetItem*> rows;
    for (int i = 0; i < m_ui->siteList->count(); ++i)
        rows[m_ui->siteList->item(i)->data(NameColumn, kRowIdRole).toULongLong()] = m_ui->siteList->item(i);
    for (const StatusCheckJob::Outcome& outcome : m_check->outcomes()) {
        const auto found = rows.find(outcome.id);
        if (found == rows.end())
            continue;
        QTreeWidgetItem& row = *found->second;
        switch (outcome.state) {
        case SiteState::UpToDate:
            showState(row, tr("up to date"), outcome.installed, std::string());
            break;
        case SiteState::NeedsUpdate:
            showState(row, tr("needs update"), outcome.installed, std::string());
            break;
        case SiteState::Failed:
            // A failed check blanks the installed version, whereas the default case below leaves
            // the earlier one standing.
            showState(row, tr("failed"), std::string(), outcome.error);
            break;
        default:
            showState(row, tr("not checked"), std::nullopt, std::string());
            break;
        }
    }
    // Copied now, because the job is given up next and the text is needed at the end.
    const std::string releaseError = m_check->releaseError();
    // Deleted once this signal has returned into it, with the window at the latest.
    StatusCheckJob* ended = m_check.release();
    // m_check is empty by now, so checking() is false; the reject() below relies on that to close
    // the window instead of waiting again.
    ended->setParent(this);
    ended->deleteLater();
    UpdateButtons();
    if (m_closeAfterCheck) {
        // Takes back the one override cursor set in reject; Qt stacks them, so each set needs its
        // own restore.
        QGuiApplication::restoreOverrideCursor();
        reject();
        return;
    }
    if (!releaseError.empty())
        m_boxes.showError(this, tr("The sites could not be checked: the latest release is not known.\n\n%1")
                                    .arg(toQt(releaseError)));
}

void CUpdaterDlg::reject()
{
    // A check still running is asked to end; the window closes once it has.
    if (checking()) {
        // The flag lets a second Close or Esc during the wait pass without effect; otherwise
        // another wait cursor would be stacked that nobody restores.
        if (!m_closeAfterCheck) {
            m_closeAfterCheck = true;
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            m_check->cancel();
        }
        // The window stays open for now; onCheckFinished calls reject again once the job has
        // ended.
        return;
    }
    m_closeAfterCheck = false;
    {
        // The window closes whatever the save's outcome: the user has had the Retry/Cancel choice.
        const WaitCursor busy;
        m_sites.SaveSites();
    }
    QDialog::reject();
}

void CUpdaterDlg::onAbout()
{
    // The array is asked for the path because the one given to the constructor may be empty,
    // meaning the usual list.
    CAboutDlg about(m_sites.GetSiteListPath(), this);
    about.exec();
}
