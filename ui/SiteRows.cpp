/*
 * Turns the stages, file numbers and byte counts reported for a run into the cells and bars of a
 * tree, one top-level row per site. reset has to come first: it builds the rows and sizes the
 * per-site vectors, so that one index means the same site in the tree and in each vector. setStage
 * and setBytes store what they are told and write the bar's text through filesText, so files and
 * bytes end up in one text whichever is reported first. The run's bar is counted anew from the
 * stored stages.
 */
#include "ui/SiteRows.h"

#include <algorithm>

#include <QProgressBar>
#include <QTreeWidget>

#include "progress/ByteCounts.h"
#include "ui/LocalText.h"

namespace {

bool going(SiteStage stage)
{
    return stage == SiteStage::Checking || stage == SiteStage::Uploading;
}

// Done with: the run has left the site, whatever became of it. A site the run never reached
// is not done, it is left out.
bool ended(SiteStage stage)
{
    return stage == SiteStage::Done || stage == SiteStage::UpToDate || stage == SiteStage::NeedsUpdate
        || stage == SiteStage::Failed || stage == SiteStage::Canceled;
}

} // namespace

SiteRows::SiteRows(QTreeWidget& rows, QProgressBar& runBar)
    : m_rows(rows)
    , m_runBar(runBar)
{
}

void SiteRows::reset(const std::vector<std::string>& names)
{
    m_rows.clear();
    m_names = names;
    m_stages.assign(names.size(), SiteStage::Waiting);
    m_filesShown.assign(names.size(), false);
    m_started.assign(names.size(), {});
    m_bytes.assign(names.size(), {0, 0});
    QList<QTreeWidgetItem*> items;
    for (const std::string& name : names)
        items << new QTreeWidgetItem(QStringList{toQt(name), tr("waiting")});
    // setItemWidget works only on an item that is already in the tree, so the rows go in before
    // their bars are made.
    m_rows.addTopLevelItems(items);
    for (int i = 0; i < items.size(); ++i) {
        auto* bar = new QProgressBar;
        // An empty bar needs a range: with 0 to 0 QProgressBar would show its busy animation.
        bar->setRange(0, 1);
        bar->setValue(0);
        bar->setFormat(QString());
        bar->setTextVisible(true);
        bar->setMaximumHeight(m_rows.fontMetrics().height() + 2); // a row no taller than its text
        bar->setAccessibleName(tr("Files of %1").arg(toQt(names[static_cast<std::size_t>(i)])));
        m_rows.setItemWidget(items[i], FilesColumn, bar); // the tree owns it from now on
    }
    showRunBar();
}

// Looks the bar up in the tree instead of keeping a pointer to it; null when the index has no row.
QProgressBar* SiteRows::filesBar(std::size_t index) const
{
    QTreeWidgetItem* row = m_rows.topLevelItem(static_cast<int>(index));
    return row == nullptr ? nullptr : qobject_cast<QProgressBar*>(m_rows.itemWidget(row, FilesColumn));
}

void SiteRows::setStage(std::size_t index, SiteStage stage, std::size_t number, std::size_t count)
{
    QTreeWidgetItem* row = m_rows.topLevelItem(static_cast<int>(index));
    if (row == nullptr || index >= m_stages.size())
        return;
    m_stages[index] = stage;
    QString text;
    QProgressBar* bar = filesBar(index);
    switch (stage) {
    case SiteStage::Waiting:
        text = tr("waiting");
        break;
    case SiteStage::Checking:
        text = tr("checking");
        break;
    case SiteStage::Uploading:
        text = count == 0 ? tr("uploading") : tr("uploading %1/%2").arg(number).arg(count);
        if (bar != nullptr && count != 0) {
            // number is a file that goes up now: those started before it are sent. The
            // connections take files out of the package's order (by transfer mode), so the
            // files started are counted, never the number itself.
            if (number > 0)
                m_started[index].insert(number);
            // A set counts a repeated number once: the reports 3, 1, 3 leave two files started, so
            // one is shown as sent. With none started the count stays at 0.
            const int started = static_cast<int>(m_started[index].size());
            const int sent = std::max(started - 1, 0);
            // The range goes first because QProgressBar ignores a value outside it: a 5 would be
            // dropped while the range is still 0 to 1.
            bar->setRange(0, static_cast<int>(count));
            bar->setValue(sent);
            bar->setFormat(filesText(index, sent, static_cast<int>(count)));
            m_filesShown[index] = true;
        }
        break;
    case SiteStage::Done:
        text = tr("done");
        if (bar != nullptr) {
            // While uploading, the bar shows one file fewer than have started, so the last one is
            // counted here: 9 of 10 becomes 10 of 10. A bar that never counted files fills its
            // range of 0 to 1 without a count.
            bar->setValue(bar->maximum());
            if (m_filesShown[index])
                bar->setFormat(filesText(index, bar->maximum(), bar->maximum()));
        }
        break;
    case SiteStage::UpToDate:
        text = tr("up to date");
        if (bar != nullptr) {
            bar->setRange(0, 1);
            bar->setValue(1);
            bar->setFormat(tr("nothing to send"));
        }
        break;
    case SiteStage::NeedsUpdate:
        text = tr("needs update");
        break;
    // Only the text changes here, so the bar keeps the count the upload had reached.
    case SiteStage::Failed:
        text = tr("failed");
        break;
    case SiteStage::NotTried:
        text = tr("not tried");
        break;
    case SiteStage::Canceled:
        text = tr("canceled");
        break;
    }
    row->setText(StateColumn, text);
    showRunBar();
}

void SiteRows::setBytes(std::size_t index, std::uint64_t sent, std::uint64_t total)
{
    if (index >= m_bytes.size() || m_bytes[index] == std::make_pair(sent, total))
        return;
    m_bytes[index] = {sent, total};
    QProgressBar* bar = filesBar(index);
    const SiteStage stage = m_stages[index];
    // Bytes reported before the files are counted are only stored; the next setStage that counts
    // files shows them. The stage test keeps a late report from replacing "nothing to send".
    if (bar != nullptr && m_filesShown[index] && (stage == SiteStage::Uploading || stage == SiteStage::Done))
        bar->setFormat(filesText(index, bar->value(), bar->maximum()));
}

QString SiteRows::filesText(std::size_t index, int sent, int count) const
{
    const auto [bytesSent, bytesTotal] = m_bytes[index];
    if (bytesTotal == 0)
        return tr("%1 of %2 files").arg(sent).arg(count);
    const ByteCounts bytes = byteCountsOf(bytesSent, bytesTotal);
    return tr("%1 of %2 files, %3 of %4 %5")
        .arg(QString::number(sent), QString::number(count), toQt(bytes.sent), toQt(bytes.total), toQt(bytes.unit));
}

void SiteRows::setReason(std::size_t index, const std::string& line)
{
    QTreeWidgetItem* row = m_rows.topLevelItem(static_cast<int>(index));
    if (row == nullptr)
        return;
    // Without a line break find_first_of gives npos and substr keeps the whole line; "a\r\nb"
    // becomes "a".
    const QString first = toQt(line.substr(0, line.find_first_of("\r\n")));
    row->setText(ReasonColumn, first);
    row->setToolTip(ReasonColumn, first);
}

// Sites may share a name: with two called "A", the first done and the second uploading, this gives
// 1.
std::optional<std::size_t> SiteRows::goingNamed(const std::string& name) const
{
    for (std::size_t i = 0; i < m_stages.size(); ++i) {
        if (going(m_stages[i]) && m_names[i] == name)
            return i;
    }
    return std::nullopt;
}

bool SiteRows::anyGoing() const
{
    for (SiteStage stage : m_stages) {
        if (going(stage))
            return true;
    }
    return false;
}

std::size_t SiteRows::failedCount() const
{
    std::size_t failed = 0;
    for (SiteStage stage : m_stages)
        failed += stage == SiteStage::Failed ? 1 : 0;
    return failed;
}

void SiteRows::showRunBar()
{
    int done = 0;
    for (SiteStage stage : m_stages)
        done += ended(stage) ? 1 : 0;
    const int chosen = static_cast<int>(m_stages.size());
    // At least 1, so that a run without sites shows an empty bar and not the busy animation.
    m_runBar.setRange(0, std::max(chosen, 1));
    m_runBar.setValue(done);
    m_runBar.setFormat(tr("%1 of %2 sites").arg(done).arg(chosen));
}
