#include "app/CUpdaterApp.h"

#include "DesktopId.h"
#include "app/CUpdaterDlg.h"
#include "base/Translation.h"
#include "sites/KeychainSecretStore.h"
#include "ui/AppIcon.h"
#include "ui/WidgetMessageBoxes.h"

CUpdaterApp::CUpdaterApp(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setWindowIcon(appIcon());
    installTranslations();
    // Ties the windows to the installed desktop entry (task bar icon, Wayland's app id).
    setDesktopFileName(QStringLiteral(UPORMIVA_APP_ID));
}

int CUpdaterApp::run(const std::string& siteListPath, const std::string& releaseUrl)
{
    KeychainSecretStore store;
    WidgetMessageBoxes boxes;
    CUpdaterDlg window(store, boxes, siteListPath, releaseUrl);
    window.exec();
    return 0;
}
