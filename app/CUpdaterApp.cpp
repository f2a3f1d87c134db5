#include "app/CUpdaterApp.h"

#include <QApplication>

#include "DesktopId.h"
#include "app/CUpdaterDlg.h"
#include "sites/KeychainSecretStore.h"
#include "ui/AppIcon.h"
#include "ui/WidgetMessageBoxes.h"

int CUpdaterApp::run(int& argc, char** argv, const Options& options)
{
    // No application name is set: Qt takes the executable's, the caption of every message box.
    QApplication application(argc, argv);
    QApplication::setWindowIcon(appIcon());
    // Ties the windows to the installed desktop entry (task bar icon, Wayland's app id).
    QGuiApplication::setDesktopFileName(QStringLiteral(UPORMIVA_APP_ID));

    KeychainSecretStore store;
    WidgetMessageBoxes boxes;
    CUpdaterDlg window(store, boxes, options.siteListPath, options.releaseUrl);
    window.exec();
    return 0;
}
