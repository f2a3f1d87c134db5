#pragma once

#include <QTreeWidget>

// The main window's list of sites, one row per record with its name, server, installed version
// and state. Unlike a plain QTreeWidget it does not make the first row current when it gets the
// keyboard focus: Remove acts on the focused row without asking, so a row becomes focused only
// by the user's own click or key.
class SiteList : public QTreeWidget
{
    Q_OBJECT

public:
    explicit SiteList(QWidget* parent = nullptr);

    int count() const { return topLevelItemCount(); }
    QTreeWidgetItem* item(int row) const { return topLevelItem(row); }
    int currentRow() const;

protected:
    void focusInEvent(QFocusEvent* event) override;
};
