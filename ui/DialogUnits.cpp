/*
 * Takes its base sizes from the widget's font once, at construction; later font changes do not
 * reach it.
 */
#include "ui/DialogUnits.h"

#include <QFontMetrics>
#include <QWidget>

DialogUnits::DialogUnits(const QWidget& widget)
{
    const QFontMetrics metrics = widget.fontMetrics();
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Dividing by 26, adding 1 and halving rounds the mean width of the 52 letters: an advance of
    // 390 gives 15, then 8.
    m_baseX = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    m_baseY = metrics.height();
}

int DialogUnits::x(int units) const
{
    return units * m_baseX / 4;
}

int DialogUnits::y(int units) const
{
    return units * m_baseY / 8;
}

QSize DialogUnits::size(int width, int height) const
{
    return QSize(x(width), y(height));
}

void DialogUnits::setMinimumSize(QWidget& widget, int width, int height) const
{
    widget.setMinimumSize(size(width, height).expandedTo(widget.minimumSizeHint()));
}
