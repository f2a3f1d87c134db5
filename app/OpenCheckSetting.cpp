/*
 * Reads and writes one yes/no setting in the INI file named by windowSettingsPath(); without a
 * path it reads as false and is not stored.
 */
#include "app/OpenCheckSetting.h"

#include <QSettings>

#include "ui/WindowSizes.h"

namespace {

const QString kKey = QStringLiteral("MainWindow/CheckAtOpen");

} // namespace

bool checkSitesAtOpen()
{
    const QString path = windowSettingsPath();
    return !path.isEmpty() && QSettings(path, QSettings::IniFormat).value(kKey, false).toBool();
}

void setCheckSitesAtOpen(bool on)
{
    if (const QString path = windowSettingsPath(); !path.isEmpty())
        QSettings(path, QSettings::IniFormat).setValue(kKey, on);
}
