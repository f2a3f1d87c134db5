#include "app/SiteManagerImport.h"

#include <cstring>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QStringList>

#include "base/LocalFile.h"
#include "sites/CSiteArray.h"
#include "sites/FileZillaSites.h"
#include "sites/SiteImport.h"
#include "ui/LocalText.h"
#include "ui/MessageBoxes.h"

namespace {

// A Site Manager file of ten thousand servers stays well under this.
constexpr std::size_t kMostImportBytes = 16u * 1024 * 1024;

} // namespace

QString chooseSiteManagerFile(QWidget* owner)
{
    const QString folder = QDir::home().filePath(QStringLiteral(".config/filezilla"));
    return QFileDialog::getOpenFileName(owner, QCoreApplication::translate("CUpdaterDlg", "Import from FileZilla"),
                                        QDir(folder).exists() ? folder : QDir::homePath(),
                                        QCoreApplication::translate("CUpdaterDlg", "FileZilla Site Manager (sitemanager.xml);;XML files (*.xml)"));
}

void importSiteManagerFile(QWidget* owner, MessageBoxes& boxes, CSiteArray& sites, const QString& file)
{
    std::string xml;
    if (const int error = readLocalFile(fromQt(file), xml, kMostImportBytes)) {
        boxes.showError(owner, QCoreApplication::translate("CUpdaterDlg", "Unable to read %1. Error: %2").arg(file, toQt(std::strerror(error))));
        return;
    }
    FileZillaSites read = readFileZillaSites(xml);
    if (!read.error.empty()) {
        boxes.showError(owner, QCoreApplication::translate("CUpdaterDlg", "Unable to import %1: %2").arg(file, toQt(read.error)));
        return;
    }
    QStringList lines;
    for (const std::string& note : read.notes)
        lines << toQt(note);
    for (const std::string& line : addImportedSites(sites, std::move(read.sites)))
        lines << toQt(line);
    boxes.showInformation(owner, lines.isEmpty() ? QCoreApplication::translate("CUpdaterDlg", "The file holds no site.") : lines.join(QLatin1Char('\n')));
}
