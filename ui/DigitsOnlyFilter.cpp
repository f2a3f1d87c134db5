#include "ui/DigitsOnlyFilter.h"

#include <QKeyEvent>

DigitsOnlyFilter::DigitsOnlyFilter(QObject* parent)
    : QObject(parent)
{
}

bool DigitsOnlyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Editing and shortcut keys carry no printable text and go through.
        for (const QChar ch : text) {
            if (ch.isPrint() && !(ch >= u'0' && ch <= u'9'))
                return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
