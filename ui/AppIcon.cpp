#include "ui/AppIcon.h"

// The resources live in a static library: they must be pulled in by name.
static void initResources()
{
    Q_INIT_RESOURCE(upormiva);
}

QIcon appIcon()
{
    initResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/upormiva-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/upormiva-32.png"), QSize(32, 32));
    return icon;
}
