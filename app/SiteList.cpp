/*
 * Lets the base class handle focus first, then clears a current row that this handling picked by
 * itself.
 */
#include "app/SiteList.h"

#include <QFocusEvent>

SiteList::SiteList(QWidget* parent)
    : QTreeWidget(parent)
{
}

int SiteList::currentRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void SiteList::focusInEvent(QFocusEvent* event)
{
    // Taken beforehand, since afterwards the user's row and an automatic one look alike.
    const bool hadCurrent = currentIndex().isValid();
    QTreeWidget::focusInEvent(event);
    if (!hadCurrent && currentIndex().isValid() && event->reason() != Qt::MouseFocusReason)
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}
