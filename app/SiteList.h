#pragma once

#include <string>

#include <QString>
#include <QTreeWidget>

class CSiteInfo;
class DialogUnits;
class SiteRow;

// The main window's list of sites, one row per record with its name, server, installed version,
// state and why a check or update failed. Unlike a plain QTreeWidget it does not make the first
// row current when it gets the keyboard focus: Remove acts on the focused row without asking, so
// a row becomes focused only by the user's own click or key.
//
// A click on a column's header sorts by it, a second the other way, a third goes back to list
// order; a filter shows only the rows whose name or server holds its text. Both change the view
// only: the records, runs and the saved list keep list order.
class SiteList : public QTreeWidget
{
    Q_OBJECT

public:
    enum Column { NameColumn, ServerColumn, InstalledColumn, StateColumn, ReasonColumn };
    enum class State { NotChecked, Checking, UpToDate, NeedsUpdate, Failed };

    explicit SiteList(QWidget* parent = nullptr);
    // Name, server and reason share what the version and the state leave, so no column is cut
    // off and the list never scrolls sideways; the headers take clicks. Once the form is set up.
    void fitColumns(const DialogUnits& units);

    int count() const { return topLevelItemCount(); }
    QTreeWidgetItem* item(int row) const { return topLevelItem(row); }
    SiteRow* siteRow(int row) const;
    int currentRow() const;
    // The row in view nearest to row, at or above it, else below; null when none is in view.
    QTreeWidgetItem* nearestShown(int row) const;
    // The row that shows site; null when none does.
    SiteRow* rowOf(const CSiteInfo* site) const;

    // The server as the user tells sites apart: the protocol when not plain FTP, the port when
    // not the usual one (sftp://host:2222).
    static QString serverText(const CSiteInfo& site);
    void showFields(SiteRow& row); // name and server from the record
    void showState(SiteRow& row, State state, const QString& error);
    static State stateOf(const QTreeWidgetItem& row);
    // Up to date or needs update by the latest release, as a run decides; not checked while the
    // latest is not known.
    static State stateByLatest(const std::string& installed, const std::string& latest);
    // A row whose site has no password that the store or the file gave: italic, with a tooltip.
    static void markPasswordNotFound(QTreeWidgetItem& row);
    static void unmarkPasswordNotFound(QTreeWidgetItem& row);
    // "12 sites: 9 up to date, 2 need the update, 1 failed", with those not checked and those
    // the filter hides when there are any.
    QString countsText() const;

    bool inListOrder() const { return m_sortColumn < 0; }
    // After rows came, went or changed: list places renumbered, the sort and the filter again.
    void refreshView();
    void setFilter(const QString& text);
    // The rows in view whose site needs the update become the selection.
    void selectVisibleNeedingUpdate();

signals:
    void countsChanged();

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    void onHeaderClicked(int column);
    void sortNow();
    bool passesFilter(const QTreeWidgetItem& row) const;

    int m_sortColumn = -1; // -1: list order
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QString m_filter;
};
