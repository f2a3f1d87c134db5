#include "app/SiteList.h"

#include <QFocusEvent>

SiteList::SiteList(QWidget* parent)
    : QListWidget(parent)
{
}

void SiteList::focusInEvent(QFocusEvent* event)
{
    const bool hadCurrent = currentIndex().isValid();
    QListWidget::focusInEvent(event);
    if (!hadCurrent && currentIndex().isValid() && event->reason() != Qt::MouseFocusReason)
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}
