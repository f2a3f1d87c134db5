#pragma once

#include <QTreeWidgetItem>

class CSiteInfo;

// A row of the main window's list. It carries its record, so every action finds the site by the
// row it acts on, whatever order the view is in, and its place in the list, by which the view
// goes back to list order.
class SiteRow : public QTreeWidgetItem
{
public:
    explicit SiteRow(CSiteInfo& site);

    CSiteInfo& site() const { return *m_site; }
    void setListPlace(int place) { m_listPlace = place; }
    int listPlace() const { return m_listPlace; }

    bool operator<(const QTreeWidgetItem& other) const override;

private:
    CSiteInfo* m_site; // owned by the window's CSiteArray, which outlives the row
    int m_listPlace = 0;
};
