#include "ui/CSiteDlg.h"

#include <algorithm>
#include <climits>
#include <optional>

#include <QComboBox>
#include <QCoreApplication>
#include <QPointer>

#include "BuildConfig.h"
#include "net/ConnectSettings.h"
#include "sites/CSiteInfo.h"
#include "ui/AppIcon.h"
#include "ui/DialogUnits.h"
#include "ui/DigitsOnlyFilter.h"
#include "ui/LocalText.h"
#include "ui/WindowSizes.h"
#include "ui/MessageBoxes.h"
#include "ui/TrustQuestionBox.h"
#include "ui/WaitCursor.h"
#include "ui_CSiteDlg.h"
#include "update/PasswordRefusal.h"
#include "update/SiteRollback.h"
#include "update/SiteVerification.h"

namespace {

// A signed decimal integer with blanks around it, as the port field must hold; anything else
// (an empty field included, or a number beyond 32 bits) is refused.
std::optional<int> parseInteger(const QString& text)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    if (i < trimmed.size() && (trimmed[i] == u'-' || trimmed[i] == u'+'))
        ++i;
    if (i == trimmed.size())
        return std::nullopt;
    for (qsizetype j = i; j < trimmed.size(); ++j) {
        if (trimmed[j] < u'0' || trimmed[j] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    if (!ok || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

// One choice of a list: the word the site list holds, and what the user reads.
struct Choice
{
    const char* word;
    const char* shown;
};

constexpr Choice kProtocols[] = {{"ftp", QT_TRANSLATE_NOOP("CSiteDlg", "FTP")},
                                  {"sftp", QT_TRANSLATE_NOOP("CSiteDlg", "SFTP (SSH File Transfer Protocol)")}};
constexpr Choice kEncryptions[] = {
    {"explicit-if-available", QT_TRANSLATE_NOOP("CSiteDlg", "Use explicit FTP over TLS if available")},
    {"explicit", QT_TRANSLATE_NOOP("CSiteDlg", "Require explicit FTP over TLS")},
    {"implicit", QT_TRANSLATE_NOOP("CSiteDlg", "Require implicit FTP over TLS")},
    {"none", QT_TRANSLATE_NOOP("CSiteDlg", "Only use plain FTP (insecure)")},
};

template <std::size_t N>
void addChoices(QComboBox& combo, const Choice (&choices)[N])
{
    for (const Choice& choice : choices)
        combo.addItem(QCoreApplication::translate("CSiteDlg", choice.shown), QString::fromLatin1(choice.word));
}

// The word of the chosen item: a known word, or a text this build does not know, as stored.
std::string chosenWord(const QComboBox& combo)
{
    return fromQt(combo.currentData().toString());
}

// Chooses the item of stored, an empty text meaning fallback; known is the site list's reading of
// a word (letter case ignored). A text it does not know gets an item of its own, so that it
// stays what it is. Answers the index chosen.
template <typename Known>
int showChoice(QComboBox& combo, const std::string& stored, const char* fallback, Known known)
{
    const auto wanted = known(stored.empty() ? fallback : stored);
    for (int i = 0; wanted && i < combo.count(); ++i) {
        if (known(fromQt(combo.itemData(i).toString())) == wanted) {
            combo.setCurrentIndex(i);
            return i;
        }
    }
    combo.addItem(QCoreApplication::translate("CSiteDlg", "%1 (not known to this version)").arg(toQt(stored)),
                  toQt(stored));
    combo.setCurrentIndex(combo.count() - 1);
    return combo.count() - 1;
}

// What the site list gets: the text as it was while the item shown at opening is still chosen.
std::string readChoice(const QComboBox& combo, int shown, const std::string& stored)
{
    return combo.currentIndex() == shown ? stored : chosenWord(combo);
}

} // namespace

CSiteDlg::CSiteDlg(MessageBoxes& boxes, QWidget* parent)
    : QDialog(parent)
    , m_strName(fromQt(tr("My Ormiva site")))
    , m_bPassive(1)
    , m_strPassword(UPORMIVA_DEFAULT_PASSWORD)
    , m_strPath("public_html")
    , m_nPort(21)
    , m_strUser("anonymous")
    , m_strServer(UPORMIVA_DEFAULT_SERVER)
    , m_protocol("ftp")
    , m_encryption("explicit-if-available")
    , m_ui(std::make_unique<Ui::CSiteDlg>())
    , m_boxes(boxes)
    , m_trust(std::make_unique<TrustQuestionBox>(boxes, this))
{
    m_ui->setupUi(this);
    addChoices(*m_ui->protocolCombo, kProtocols);
    addChoices(*m_ui->encryptionCombo, kEncryptions);
    setWindowIcon(appIcon());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_ui->portEdit->installEventFilter(new DigitsOnlyFilter(m_ui->portEdit));

    const DialogUnits units(*this);
    for (QWidget* label : {m_ui->nameLabel, m_ui->protocolLabel, m_ui->serverLabel, m_ui->portLabel,
                           m_ui->encryptionLabel, m_ui->userLabel, m_ui->passwordLabel, m_ui->pathLabel,
                           m_ui->connectionsLabel, m_ui->urlLabel})
        units.setMinimumSize(*label, 71, 14);
    for (QWidget* edit : {m_ui->nameEdit, m_ui->serverEdit, m_ui->userEdit, m_ui->passwordEdit, m_ui->pathEdit,
                          m_ui->urlEdit})
        edit->setMinimumWidth(units.x(229));
    m_ui->portEdit->setFixedWidth(units.x(51));
    m_ui->connectionsSpin->setFixedWidth(units.x(51));
    for (QWidget* button : {m_ui->verifyButton, m_ui->rollbackButton, m_ui->okButton, m_ui->cancelButton})
        units.setMinimumSize(*button, 50, 14);
    m_ui->siteLayout->setVerticalSpacing(units.y(6));
    setMinimumSize(minimumSizeHint());
    resize(units.size(314, 172).expandedTo(minimumSizeHint()));
    rememberSize(*this, QStringLiteral("SiteEditor"));

    connect(m_ui->protocolCombo, &QComboBox::currentIndexChanged, this, &CSiteDlg::onReachChosen);
    connect(m_ui->encryptionCombo, &QComboBox::currentIndexChanged, this, &CSiteDlg::onReachChosen);
    connect(m_ui->verifyButton, &QPushButton::clicked, this, &CSiteDlg::OnVerify);
    connect(m_ui->rollbackButton, &QPushButton::clicked, this, &CSiteDlg::OnRollBack);
    connect(m_ui->okButton, &QPushButton::clicked, this, &CSiteDlg::accept);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &CSiteDlg::reject);
}

CSiteDlg::~CSiteDlg() = default;

void CSiteDlg::showEvent(QShowEvent* event)
{
    // The caller sets the fields between construction and opening; they reach the controls here.
    if (!m_opened) {
        m_opened = true;
        writeFieldsToControls();
        m_ui->nameEdit->setFocus(Qt::OtherFocusReason);
    }
    QDialog::showEvent(event);
}

void CSiteDlg::writeFieldsToControls()
{
    m_writing = true;
    m_protocolShown = showChoice(*m_ui->protocolCombo, m_protocol, "ftp", protocolFromText);
    m_encryptionShown = showChoice(*m_ui->encryptionCombo, m_encryption, "none", encryptionFromText);
    m_writing = false;
    onReachChosen();
    m_trustedFor = {m_strServer, m_nPort, m_protocol};
    m_ui->nameEdit->setText(toQt(m_strName));
    m_ui->serverEdit->setText(toQt(m_strServer));
    m_ui->portEdit->setText(QString::number(m_nPort));
    m_ui->passiveCheck->setChecked(m_bPassive != 0);
    m_ui->userEdit->setText(toQt(m_strUser));
    m_ui->passwordEdit->setText(toQt(m_strPassword));
    m_ui->pathEdit->setText(toQt(m_strPath));
    m_ui->connectionsSpin->setValue(std::clamp(m_connections, m_ui->connectionsSpin->minimum(),
                                               m_ui->connectionsSpin->maximum()));
    m_ui->urlEdit->setText(toQt(m_url));
}

bool CSiteDlg::readFieldsFromControls()
{
    m_strName = fromQt(m_ui->nameEdit->text(), m_strName);
    m_bPassive = m_ui->passiveCheck->isChecked() ? 1 : 0;
    m_strPassword = fromQt(m_ui->passwordEdit->text(), m_strPassword);
    m_strPath = fromQt(m_ui->pathEdit->text(), m_strPath);
    const std::optional<int> port = parseInteger(m_ui->portEdit->text());
    if (!port) {
        m_boxes.showError(this, tr("Please enter an integer."));
        m_ui->portEdit->setFocus(Qt::OtherFocusReason);
        m_ui->portEdit->selectAll();
        return false;
    }
    m_nPort = *port;
    m_strUser = fromQt(m_ui->userEdit->text(), m_strUser);
    m_strServer = fromQt(m_ui->serverEdit->text(), m_strServer);
    m_protocol = readChoice(*m_ui->protocolCombo, m_protocolShown, m_protocol);
    m_encryption = readChoice(*m_ui->encryptionCombo, m_encryptionShown, m_encryption);
    // A pin or host key vouches for the server it was trusted at, and for no other.
    if (const Reach now{m_strServer, m_nPort, m_protocol}; now != m_trustedFor) {
        m_tlsPin.clear();
        m_hostKey.clear();
        m_trustedFor = now;
    }
    const int shown = std::clamp(m_connections, m_ui->connectionsSpin->minimum(), m_ui->connectionsSpin->maximum());
    if (m_ui->connectionsSpin->value() != shown)
        m_connections = m_ui->connectionsSpin->value();
    // Only an address the album can be looked at by: http:// or https://, or none.
    const QString url = m_ui->urlEdit->text().trimmed();
    if (!url.isEmpty() && !url.startsWith(u"http://", Qt::CaseInsensitive)
        && !url.startsWith(u"https://", Qt::CaseInsensitive)) {
        m_boxes.showError(this, tr("Please enter the album's address starting with http:// or https://, or leave it "
                                   "empty."));
        m_ui->urlEdit->setFocus(Qt::OtherFocusReason);
        m_ui->urlEdit->selectAll();
        return false;
    }
    m_url = fromQt(url, m_url);
    return true;
}

std::optional<int> CSiteDlg::chosenStandardPort() const
{
    const auto protocol = protocolFromText(chosenWord(*m_ui->protocolCombo));
    if (!protocol)
        return std::nullopt;
    if (*protocol == ConnectSettings::Protocol::Sftp)
        return standardPort(*protocol, ConnectSettings::Encryption::None);
    const auto encryption = encryptionFromText(chosenWord(*m_ui->encryptionCombo));
    if (!encryption)
        return std::nullopt;
    return standardPort(*protocol, *encryption);
}

void CSiteDlg::onReachChosen()
{
    if (m_writing)
        return;
    const std::optional<int> now = chosenStandardPort();
    if (m_standardPort && now && m_ui->portEdit->text().trimmed() == QString::number(*m_standardPort))
        m_ui->portEdit->setText(QString::number(*now));
    m_standardPort = now;
    // SFTP has neither the FTP encryption choices nor passive mode; their values are kept.
    const bool sftp = protocolFromText(chosenWord(*m_ui->protocolCombo)) == ConnectSettings::Protocol::Sftp;
    m_ui->encryptionCombo->setEnabled(!sftp);
    m_ui->passiveCheck->setEnabled(!sftp);
}

void CSiteDlg::setPasswordNotLoaded(const std::optional<std::string>& storeError)
{
    m_passwordStoreError = storeError;
    m_ui->passwordEdit->setPlaceholderText(storeError ? tr("Not loaded: the secret store could not be read") : QString());
}

void CSiteDlg::accept()
{
    if (m_verifying)
        return; // the fields are Verify's until it ends
    if (!readFieldsFromControls())
        return;
    // The site list ends at the first site without a server, so such a site would take every
    // later one with it when the list is read again.
    if (m_ui->serverEdit->text().trimmed().isEmpty()) {
        m_boxes.showError(this, tr("Please enter the FTP server of the site."));
        m_ui->serverEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_trust->giveToOthers(); // with the editor's own fields, or not at all
    QDialog::accept();
}

void CSiteDlg::setOtherSites(std::vector<CSiteInfo*> sites)
{
    m_trust = std::make_unique<TrustQuestionBox>(m_boxes, this, std::move(sites));
}

void CSiteDlg::reject()
{
    if (m_verifying) {
        m_verifyCanceled = true;
        return;
    }
    QDialog::reject();
}

void CSiteDlg::done(int result)
{
    // Nothing ends the editor under a running Verify, whose wait pumps this editor's events.
    if (m_verifying) {
        m_verifyCanceled = true;
        return;
    }
    QDialog::done(result);
}

std::optional<CSiteInfo> CSiteDlg::siteOfFields()
{
    if (!readFieldsFromControls())
        return std::nullopt;
    CSiteInfo site(m_strName, m_strServer, m_nPort, m_bPassive, m_strUser, m_strPassword, m_strPath);
    site.m_protocol = m_protocol;
    site.m_encryption = m_encryption;
    site.m_tlsPin = m_tlsPin;
    site.m_hostKey = m_hostKey;
    site.m_url = m_url;
    if (const std::optional<std::string> refusal = passwordRefusal(site, m_passwordStoreError)) {
        m_boxes.showError(this, toQt(*refusal));
        return std::nullopt;
    }
    return site;
}

void CSiteDlg::whileWaiting(const std::function<void(const WaitHook& hook)>& step)
{
    m_verifying = true;
    m_verifyCanceled = false;
    const QPointer<QWidget> focused = focusWidget();
    m_ui->verifyButton->setEnabled(false);
    m_ui->rollbackButton->setEnabled(false);
    m_ui->okButton->setEnabled(false);
    // While it waits the editor repaints and takes Esc and Cancel, which abandon the wait.
    step([this](bool) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return m_verifyCanceled ? WaitAnswer::Abandon : WaitAnswer::GoOn;
    });
    m_verifying = false;
    m_ui->verifyButton->setEnabled(true);
    m_ui->rollbackButton->setEnabled(true);
    m_ui->okButton->setEnabled(true);
    if (focused)
        focused->setFocus(Qt::OtherFocusReason);
}

void CSiteDlg::OnVerify()
{
    if (m_verifying)
        return;
    WaitCursor wait;
    std::optional<CSiteInfo> site = siteOfFields();
    if (!site)
        return;
    // The connection is gone by the time a box opens. A trust given stays with the fields: OK
    // keeps it with the rest, Cancel drops it with the rest.
    SiteVerification found;
    whileWaiting([&](const WaitHook& hook) { found = verifySite(*site, m_trust->question(), hook); });
    m_tlsPin = site->m_tlsPin;
    m_hostKey = site->m_hostKey;

    switch (found.outcome) {
    case SiteVerification::Outcome::Version: {
        learn(*site, false, false, found.text, std::string());
        QString text = toQt(found.message());
        if (!found.previousMessage().empty())
            text += u'\n' + toQt(found.previousMessage());
        m_boxes.showInformation(this, text);
        break;
    }
    case SiteVerification::Outcome::RefusedFolder:
    case SiteVerification::Outcome::Failed:
        learn(*site, true, false, std::string(), found.message());
        m_boxes.showError(this, toQt(found.messageWithHint()));
        break;
    case SiteVerification::Outcome::NoLine:
        break; // an empty version.txt says nothing
    case SiteVerification::Outcome::Canceled:
        break; // the user ended it
    }
}

bool CSiteDlg::Finding::holdsFor(const CSiteInfo& site) const
{
    return server == site.m_strServer && port == site.m_nPort && user == site.m_strUser && path == site.m_strPath
        && protocol == site.m_protocol;
}

void CSiteDlg::learn(const CSiteInfo& site, bool failed, bool putBack, const std::string& installed,
                     const std::string& error)
{
    m_finding = Finding{site.m_strServer, site.m_nPort, site.m_strUser, site.m_strPath, site.m_protocol,
                        failed, putBack, installed, error};
}

void CSiteDlg::OnRollBack()
{
    if (m_verifying)
        return;
    std::optional<CSiteInfo> site = siteOfFields();
    if (!site)
        return;
    PreviousFound found;
    {
        WaitCursor wait;
        whileWaiting([&](const WaitHook& hook) { found = findPreviousRelease(*site, m_trust->question(), hook); });
    }
    m_tlsPin = site->m_tlsPin;
    m_hostKey = site->m_hostKey;
    if (!found.reached) {
        if (!found.text.empty())
            m_boxes.showError(this, toQt(found.text));
        return;
    }
    if (found.finishedLeft) {
        m_boxes.showInformation(this, toQt(found.text));
        return;
    }
    const auto shown = [this](const std::string& version) {
        return version.empty() ? tr("(none)") : toQt(version);
    };
    switch (found.look.kind) {
    case PreviousLook::Kind::None:
        m_boxes.showInformation(this, tr("There is no previous release to put back: the site keeps none."));
        return;
    case PreviousLook::Kind::InPlace:
        m_boxes.showInformation(this, tr("There is no previous release to put back: nothing was kept because the site "
                                         "is written in place (SafeReplace=0)."));
        return;
    case PreviousLook::Kind::Kept:
        break;
    }
    if (!m_boxes.askYesNo(this, tr("Put version %1 back in place of version %2 on %3?")
                                    .arg(shown(found.look.previous), shown(found.look.current), toQt(site->m_strName))))
        return;
    PutBack back;
    {
        WaitCursor wait;
        whileWaiting([&](const WaitHook& hook) { back = putPreviousReleaseBack(*site, m_trust->question(), hook); });
    }
    switch (back.outcome) {
    case RollbackOutcome::PutBack:
        learn(*site, false, true, found.look.previous, std::string());
        m_boxes.showInformation(this, toQt(back.text));
        break;
    case RollbackOutcome::Canceled:
        break; // the user ended it
    default:
        m_boxes.showError(this, toQt(back.text));
        break;
    }
}
