#pragma once

#include <QSize>

class QWidget;

// Converts the templates' dialog units into pixels for a widget's font: a horizontal unit is a
// quarter of the font's average character width, a vertical unit an eighth of its height.
class DialogUnits
{
public:
    explicit DialogUnits(const QWidget& widget);

    int x(int units) const;
    int y(int units) const;
    QSize size(int width, int height) const;
    // Gives a control at least the template's size, but never less than its own text needs: a
    // wider font than the template's must not clip a label or a button caption.
    void setMinimumSize(QWidget& widget, int width, int height) const;

private:
    int m_baseX;
    int m_baseY;
};
