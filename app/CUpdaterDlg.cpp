#include "app/CUpdaterDlg.h"

#include <optional>
#include <vector>

#include <QAction>
#include <QFont>
#include <QKeySequence>
#include <QListWidgetItem>

#include "app/CAboutDlg.h"
#include "ui/AppIcon.h"
#include "ui/CProgressDlg.h"
#include "ui/CSiteDlg.h"
#include "ui/DialogUnits.h"
#include "ui/LocalText.h"
#include "ui/MessageBoxes.h"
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

} // namespace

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
    for (QWidget* button : {m_ui->addButton, m_ui->removeButton, m_ui->editButton,
                            m_ui->updateButton, m_ui->closeButton})
        units.setMinimumSize(*button, 50, 14);
    m_ui->noticeLabel->setMinimumHeight(units.y(14));
    setFixedSize(units.size(335, 198).expandedTo(minimumSizeHint()));

    // No system menu to extend here: the About box sits in the window's context menu and on F1.
    auto* about = new QAction(tr("&About upormiva..."), this);
    about->setShortcut(QKeySequence(Qt::Key_F1));
    connect(about, &QAction::triggered, this, &CUpdaterDlg::onAbout);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(m_ui->addButton, &QPushButton::clicked, this, &CUpdaterDlg::onAdd);
    connect(m_ui->removeButton, &QPushButton::clicked, this, &CUpdaterDlg::onRemove);
    connect(m_ui->editButton, &QPushButton::clicked, this, &CUpdaterDlg::onEdit);
    connect(m_ui->updateButton, &QPushButton::clicked, this, &CUpdaterDlg::accept);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &CUpdaterDlg::reject);
    connect(m_ui->siteList, &QListWidget::itemDoubleClicked, this, [this] {
        onEdit();
        UpdateButtons();
    });
    connect(m_ui->siteList, &QListWidget::currentRowChanged, this, &CUpdaterDlg::UpdateButtons);
    connect(m_ui->siteList, &QListWidget::itemSelectionChanged, this, &CUpdaterDlg::UpdateButtons);
}

CUpdaterDlg::~CUpdaterDlg() = default;

void CUpdaterDlg::showEvent(QShowEvent* event)
{
    if (!m_opened) {
        m_opened = true;
        m_nMode = 0;
        m_ui->oldVersionOnlyRadio->setChecked(true);
        m_sites.LoadSites();
        QStringList withoutPassword;
        for (int i = 0; i < m_sites.GetSiteCount(); ++i) {
            const CSiteInfo& site = *m_sites.GetSite(i);
            m_ui->siteList->addItem(toQt(site.m_strName));
            if (m_sites.passwordNotFound(site)) {
                markPasswordNotFound(*m_ui->siteList->item(i));
                withoutPassword << QLatin1Char('"') + toQt(site.m_strName) + QLatin1Char('"');
            }
        }
        // A copied list's passwords are not under its own key; the sites that found none anywhere
        // are named once, so an update does not fail at their logins unexplained.
        if (!withoutPassword.isEmpty()) {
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
                break;
            }
        }
        UpdateButtons();
        m_ui->siteList->setFocus(Qt::OtherFocusReason);
    }
    QDialog::showEvent(event);
}

void CUpdaterDlg::markPasswordNotFound(QListWidgetItem& row)
{
    QFont font = row.font();
    font.setItalic(true);
    row.setFont(font);
    row.setToolTip(tr("No password was found for this site. Enter it with Edit."));
}

void CUpdaterDlg::unmarkPasswordNotFound(QListWidgetItem& row)
{
    QFont font = row.font();
    font.setItalic(false);
    row.setFont(font);
    row.setToolTip(QString());
}

void CUpdaterDlg::tellPasswordsUnread(const std::string& error)
{
    m_boxes.showError(this, tr("The site passwords could not be read from the secret store. Error: %1\n\nUnlock the "
                               "keyring, or start upormiva in a session that has one. Until then the passwords show as "
                               "not loaded, and closing the window keeps them where they are.")
                                .arg(toQt(error)));
}

int CUpdaterDlg::focusedRow() const
{
    const QModelIndex current = m_ui->siteList->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void CUpdaterDlg::markSelectedAndFocused(int row)
{
    m_ui->siteList->setCurrentRow(row, QItemSelectionModel::Select);
}

void CUpdaterDlg::UpdateButtons()
{
    const bool focused = focusedRow() >= 0;
    m_ui->removeButton->setEnabled(focused);
    m_ui->editButton->setEnabled(focused);
    m_ui->updateButton->setEnabled(!m_ui->siteList->selectedItems().isEmpty());
}

void CUpdaterDlg::onAdd()
{
    CSiteDlg editor(m_boxes, this);
    if (editor.exec() != QDialog::Accepted)
        return;
    auto site = std::make_unique<CSiteInfo>();
    copyFields(editor, *site);
    const int n = m_sites.GetSiteCount();
    const QString name = toQt(site->m_strName);
    m_sites.AddSite(site.release());
    m_ui->siteList->insertItem(n, name);
    markSelectedAndFocused(n);
    UpdateButtons();
}

void CUpdaterDlg::onEdit()
{
    const int f = focusedRow();
    if (f < 0)
        return;
    CSiteInfo* site = m_sites.GetSite(f);
    CSiteDlg editor(m_boxes, this);
    copyFields(*site, editor);
    editor.setPasswordNotLoaded(m_sites.unreadPassword(*site));
    if (editor.exec() != QDialog::Accepted)
        return;
    copyFields(editor, *site);
    m_ui->siteList->item(f)->setText(toQt(site->m_strName));
    if (!m_sites.passwordNotFound(*site))
        unmarkPasswordNotFound(*m_ui->siteList->item(f));
    UpdateButtons();
}

void CUpdaterDlg::onRemove()
{
    const int f = focusedRow();
    if (f < 0)
        return;
    delete m_ui->siteList->takeItem(f);
    m_sites.RemoveSite(f);
    const int next = f == 0 ? 0 : f - 1;
    if (next < m_ui->siteList->count())
        markSelectedAndFocused(next);
    UpdateButtons();
}

void CUpdaterDlg::accept()
{
    m_nMode = m_ui->alwaysRadio->isChecked() ? 1 : (m_ui->oldVersionOnlyRadio->isChecked() ? 0 : -1);
    // Borrowed records, in ascending row order whatever the order they were selected in.
    std::vector<CSiteInfo*> chosen;
    for (int i = 0; i < m_ui->siteList->count(); ++i) {
        if (m_ui->siteList->item(i)->isSelected())
            chosen.push_back(m_sites.GetSite(i));
    }
    if (chosen.empty())
        return;
    CProgressDlg progress(&chosen, m_nMode, m_boxes, m_releaseUrl, this);
    progress.setLoginRefusal(refuseUnreadPasswords(m_sites));
    progress.setTrustCommand([path = m_sites.GetSiteListPath()](const CSiteInfo& site) {
        return trustCommandLine("upormiva", path, site.m_strName);
    });
    progress.exec();
}

void CUpdaterDlg::reject()
{
    // The window closes whatever the save's outcome: the user has had the Retry/Cancel choice.
    m_sites.SaveSites();
    QDialog::reject();
}

void CUpdaterDlg::onAbout()
{
    CAboutDlg about(m_sites.GetSiteListPath(), this);
    about.exec();
}
