/*
 * Restores a window's stored size, then attaches an event filter that saves the size at each hide.
 * Reading and writing must build the same key, the window's name plus "/size". An empty settings
 * path skips either step.
 */
#include "ui/WindowSizes.h"

#include <QEvent>
#include <QSettings>
#include <QWidget>

#include "sites/SiteListLocation.h"

namespace {

// Lives as the window's child: stores the size whenever the window hides.
class SizeKeeper : public QObject
{
public:
    SizeKeeper(QWidget& window, QString key)
        : QObject(&window)
        , m_window(window)
        , m_key(std::move(key))
    {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::Hide) {
            if (const QString path = windowSettingsPath(); !path.isEmpty()) {
                QSettings settings(path, QSettings::IniFormat);
                settings.setValue(m_key + QStringLiteral("/size"), m_window.size());
            }
        }
        // False lets the window go on to handle its own hide event.
        return false;
    }

private:
    QWidget& m_window;
    QString m_key;
};

} // namespace

QString windowSettingsPath()
{
    const std::string folder = SiteListLocation::usualFolder();
    if (folder.empty())
        return QString();
    return QString::fromStdString(folder) + QStringLiteral("/windows.ini");
}

void rememberSize(QWidget& window, const QString& key)
{
    if (const QString path = windowSettingsPath(); !path.isEmpty()) {
        const QSettings settings(path, QSettings::IniFormat);
        const QSize stored = settings.value(key + QStringLiteral("/size")).toSize();
        // A missing entry reads as an invalid size and leaves the default; a stored 300x200 with a
        // minimum of 400x150 becomes 400x200.
        if (stored.isValid())
            window.resize(stored.expandedTo(window.minimumSize()));
    }
    // Attached even when no path was found, since each hide looks the path up again.
    new SizeKeeper(window, key);
}
