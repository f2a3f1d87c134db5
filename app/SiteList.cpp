/*
 * Shows the sites as rows of a tree and keeps each row's state, the sort order and the filter. The
 * state is stored as a number beside its translated text, and the counts and the selection of
 * sites needing an update read that number. Header clicks, filter changes and the owner's changes
 * of rows lead to a new sort or a full refreshView(). Hidden rows lose selection and focus, so
 * actions on the list cannot reach a row that is out of sight.
 */
#include "app/SiteList.h"

#include <algorithm>
#include <cstdint>

#include <QFocusEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>

#include "app/SiteRow.h"
#include "net/ConnectSettings.h"
#include "release/BuildNumber.h"
#include "sites/CSiteInfo.h"
#include "ui/DialogUnits.h"
#include "ui/LocalText.h"

namespace {

constexpr int kStateRole = Qt::UserRole + 1;

} // namespace

SiteList::SiteList(QWidget* parent)
    : QTreeWidget(parent)
{
    connect(header(), &QHeaderView::sectionClicked, this, &SiteList::onHeaderClicked);
}

void SiteList::fitColumns(const DialogUnits& units)
{
    QHeaderView& columns = *header();
    // The list sorts itself on a click (see onHeaderClicked), not the way QTreeView would.
    columns.setSectionsClickable(true);
    columns.setSortIndicatorShown(false);
    // Otherwise the last column would stretch whatever its resize mode says.
    columns.setStretchLastSection(false);
    for (Column column : {NameColumn, ServerColumn, ReasonColumn})
        columns.setSectionResizeMode(column, QHeaderView::Stretch);
    const QFontMetrics metrics(font());
    // Gives the widest of the texts in the current font plus a margin of 10 dialog units, so
    // translated state names fit too.
    const auto widest = [&](const QStringList& texts) {
        int width = 0;
        for (const QString& text : texts)
            width = std::max(width, metrics.horizontalAdvance(text));
        return width + units.x(10);
    };
    columns.setSectionResizeMode(InstalledColumn, QHeaderView::Interactive);
    setColumnWidth(InstalledColumn, widest({headerItem()->text(InstalledColumn), QStringLiteral("1.3.200-beta")}));
    columns.setSectionResizeMode(StateColumn, QHeaderView::Interactive);
    setColumnWidth(StateColumn, widest({headerItem()->text(StateColumn), tr("up to date"), tr("needs update"), tr("failed"),
                                        tr("not checked"), tr("checking...")}));
}

int SiteList::currentRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

// Null for a row number out of range as well as for an item that is not a SiteRow.
SiteRow* SiteList::siteRow(int row) const
{
    return dynamic_cast<SiteRow*>(topLevelItem(row));
}

// Looks from row upwards to 0 first, then below it. With rows 0 to 4, row 2 and only row 4 shown,
// it tries 2, 1, 0, 3 and returns 4. A row of -1 starts at the top; null means that no row is
// shown.
QTreeWidgetItem* SiteList::nearestShown(int row) const
{
    for (int i = std::min(row, count() - 1); i >= 0; --i) {
        if (!item(i)->isHidden())
            return item(i);
    }
    for (int i = std::max(row + 1, 0); i < count(); ++i) {
        if (!item(i)->isHidden())
            return item(i);
    }
    return nullptr;
}

// The record's address identifies it, so this works in any sort order and with equal names.
SiteRow* SiteList::rowOf(const CSiteInfo* site) const
{
    for (int i = 0; i < count(); ++i) {
        SiteRow* row = siteRow(i);
        if (row != nullptr && &row->site() == site)
            return row;
    }
    return nullptr;
}

QString SiteList::serverText(const CSiteInfo& site)
{
    const auto protocol = protocolFromText(site.m_protocol).value_or(ConnectSettings::Protocol::Ftp);
    const auto encryption = encryptionFromText(site.m_encryption).value_or(ConnectSettings::Encryption::None);
    QString text = toQt(site.m_strServer);
    if (site.m_nPort != standardPort(protocol, encryption))
        text += QStringLiteral(":%1").arg(site.m_nPort);
    if (protocol == ConnectSettings::Protocol::Sftp)
        return QStringLiteral("sftp://") + text;
    if (encryption == ConnectSettings::Encryption::Implicit)
        return QStringLiteral("ftps://") + text;
    return text;
}

void SiteList::showFields(SiteRow& row)
{
    row.setText(NameColumn, toQt(row.site().m_strName));
    row.setText(ServerColumn, serverText(row.site()));
}

// An empty error clears the reason and both tooltips, so nothing is left of an earlier failure.
void SiteList::showState(SiteRow& row, State state, const QString& error)
{
    QString text;
    switch (state) {
    case State::NotChecked:
        text = tr("not checked");
        break;
    case State::Checking:
        text = tr("checking...");
        break;
    case State::UpToDate:
        text = tr("up to date");
        break;
    case State::NeedsUpdate:
        text = tr("needs update");
        break;
    case State::Failed:
        text = tr("failed");
        break;
    }
    row.setData(StateColumn, kStateRole, static_cast<int>(state));
    row.setText(StateColumn, text);
    row.setToolTip(StateColumn, error);
    // The error's first line; the whole of it in the tooltip.
    row.setText(ReasonColumn, error.section(QLatin1Char('\n'), 0, 0).trimmed());
    row.setToolTip(ReasonColumn, error);
    emit countsChanged();
}

SiteList::State SiteList::stateOf(const QTreeWidgetItem& row)
{
    return static_cast<State>(row.data(StateColumn, kStateRole).toInt());
}

SiteList::State SiteList::stateByLatest(const std::string& installed, const std::string& latest)
{
    // With no release to compare with, the installed version proves nothing. Otherwise an equal or
    // higher build number counts as up to date; both are compared as unsigned 32-bit values.
    if (latest.empty())
        return State::NotChecked;
    return static_cast<std::uint32_t>(buildNumberOf(installed)) >= static_cast<std::uint32_t>(buildNumberOf(latest))
        ? State::UpToDate
        : State::NeedsUpdate;
}

void SiteList::markPasswordNotFound(QTreeWidgetItem& row)
{
    // font() returns a copy, so the change takes effect only through setFont().
    QFont font = row.font(NameColumn);
    font.setItalic(true);
    row.setFont(NameColumn, font);
    row.setToolTip(NameColumn, tr("No password was found for this site. Enter it with Edit."));
}

void SiteList::unmarkPasswordNotFound(QTreeWidgetItem& row)
{
    QFont font = row.font(NameColumn);
    font.setItalic(false);
    row.setFont(NameColumn, font);
    row.setToolTip(NameColumn, QString());
}

QString SiteList::countsText() const
{
    int upToDate = 0, needsUpdate = 0, failed = 0, hidden = 0;
    for (int i = 0; i < count(); ++i) {
        const State state = stateOf(*item(i));
        upToDate += state == State::UpToDate ? 1 : 0;
        needsUpdate += state == State::NeedsUpdate ? 1 : 0;
        failed += state == State::Failed ? 1 : 0;
        hidden += item(i)->isHidden() ? 1 : 0;
    }
    QString text = (count() == 1 ? tr("1 site") : tr("%1 sites").arg(count()))
        + tr(": %1 up to date, %2 need the update, %3 failed").arg(upToDate).arg(needsUpdate).arg(failed);
    // What is left over covers rows being checked too. Five sites with 2 up to date, 1 needing the
    // update and 1 failed give "1 not checked"; with two rows hidden, "(3 shown)" follows.
    if (const int unknown = count() - upToDate - needsUpdate - failed; unknown > 0)
        text += tr(", %1 not checked").arg(unknown);
    if (hidden > 0)
        text += tr(" (%1 shown)").arg(count() - hidden);
    return text;
}

void SiteList::refreshView()
{
    sortNow();
    for (int i = 0; i < count(); ++i) {
        // A hidden row is not chosen: Update and Check take what the user sees selected.
        const bool hidden = !passesFilter(*item(i));
        item(i)->setHidden(hidden);
        if (hidden)
            item(i)->setSelected(false);
    }
    // Remove acts on the focused row without asking: never on one the user cannot see.
    if (currentItem() != nullptr && currentItem()->isHidden())
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    emit countsChanged();
}

void SiteList::setFilter(const QString& text)
{
    m_filter = text.trimmed();
    refreshView();
}

bool SiteList::passesFilter(const QTreeWidgetItem& row) const
{
    // The server column is matched as displayed, so typing sftp finds the sites with that prefix.
    // An empty filter passes all rows.
    return m_filter.isEmpty() || row.text(NameColumn).contains(m_filter, Qt::CaseInsensitive)
        || row.text(ServerColumn).contains(m_filter, Qt::CaseInsensitive);
}

// Replaces the selection but does not move the focus, then scrolls to the topmost match.
void SiteList::selectVisibleNeedingUpdate()
{
    clearSelection();
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < count(); ++i) {
        QTreeWidgetItem* row = item(i);
        if (!row->isHidden() && stateOf(*row) == State::NeedsUpdate) {
            row->setSelected(true);
            first = first != nullptr ? first : row;
        }
    }
    if (first != nullptr)
        scrollToItem(first);
}

// Clicks on one column go through ascending, descending and list order; a click on another column
// starts there with ascending. A sort column of -1 stands for list order.
void SiteList::onHeaderClicked(int column)
{
    if (column != m_sortColumn) {
        m_sortColumn = column;
        m_sortOrder = Qt::AscendingOrder;
    } else if (m_sortOrder == Qt::AscendingOrder) {
        m_sortOrder = Qt::DescendingOrder;
    } else {
        m_sortColumn = -1; // the third click: list order again
    }
    sortNow();
}

void SiteList::sortNow()
{
    header()->setSortIndicatorShown(m_sortColumn >= 0);
    if (m_sortColumn >= 0)
        header()->setSortIndicator(m_sortColumn, m_sortOrder);
    // In list order the rows compare by their places (SiteRow), whatever the column.
    sortItems(m_sortColumn >= 0 ? m_sortColumn : 0, m_sortColumn >= 0 ? m_sortOrder : Qt::AscendingOrder);
}

void SiteList::focusInEvent(QFocusEvent* event)
{
    // Qt makes a row current when the list gets the focus without having one. That is undone here,
    // or Remove and Edit would be enabled for a row nobody chose. A mouse click is left alone,
    // since it picks its own row.
    const bool hadCurrent = currentIndex().isValid();
    QTreeWidget::focusInEvent(event);
    if (!hadCurrent && currentIndex().isValid() && event->reason() != Qt::MouseFocusReason)
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}
