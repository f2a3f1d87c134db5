#include "app/SiteRow.h"

#include "app/SiteList.h"

SiteRow::SiteRow(CSiteInfo& site)
    : m_site(&site)
{
}

bool SiteRow::operator<(const QTreeWidgetItem& other) const
{
    const auto* list = dynamic_cast<const SiteList*>(treeWidget());
    const auto* row = dynamic_cast<const SiteRow*>(&other);
    if (list != nullptr && row != nullptr && list->inListOrder())
        return m_listPlace < row->m_listPlace;
    const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
    const int byText = text(column).localeAwareCompare(other.text(column));
    // Rows alike in the column keep list order among themselves.
    if (byText == 0 && row != nullptr)
        return m_listPlace < row->m_listPlace;
    return byText < 0;
}
