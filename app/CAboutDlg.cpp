/*
 * Builds the whole dialog in its constructor: the generated form first, then the icon, the list
 * path and the sizes, and last the connection that lets OK close it.
 */
#include "app/CAboutDlg.h"

#include "ui/AppIcon.h"
#include "ui/DialogUnits.h"
#include "ui/LocalText.h"
#include "ui/WindowSizes.h"
#include "ui_CAboutDlg.h"

CAboutDlg::CAboutDlg(const std::string& siteListPath, QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::CAboutDlg>())
{
    m_ui->setupUi(this);
    setWindowIcon(appIcon());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    const DialogUnits units(*this);
    m_ui->iconLabel->setPixmap(appIcon().pixmap(QSize(32, 32)));
    m_ui->iconLabel->setMinimumSize(units.size(20, 20));
    m_ui->versionLabel->setMinimumWidth(units.x(119));
    // Which list the window works on is otherwise nowhere to be seen.
    m_ui->listLabel->setText(tr("Site list: %1").arg(toQt(siteListPath)));
    units.setMinimumSize(*m_ui->okButton, 50, 14);
    // Taken after the texts and the button size are set, since the hint is worked out from them.
    setMinimumSize(minimumSizeHint());
    resize(units.size(235, 55).expandedTo(minimumSizeHint()));
    rememberSize(*this, QStringLiteral("AboutBox"));

    connect(m_ui->okButton, &QPushButton::clicked, this, &CAboutDlg::accept);
}

// Defined here because deleting the form needs its full type, which the header only declares.
CAboutDlg::~CAboutDlg() = default;
