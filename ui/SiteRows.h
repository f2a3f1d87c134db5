#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QString>

#include "progress/SiteStage.h"

class QProgressBar;
class QTreeWidget;

// The progress window's rows of the run's sites: each site's stage, a bar of its files sent of
// the files it sends (with its bytes, once their total is known), why it failed; and the run's
// bar of sites done of sites chosen. The widgets
// are the window's; this keeps what they show in step with the stages the run reports.
class SiteRows
{
    Q_DECLARE_TR_FUNCTIONS(SiteRows)

public:
    enum Column { SiteColumn, StateColumn, FilesColumn, ReasonColumn };

    SiteRows(QTreeWidget& rows, QProgressBar& runBar);

    void reset(const std::vector<std::string>& names);
    std::size_t count() const { return m_stages.size(); }
    void setStage(std::size_t index, SiteStage stage, std::size_t number, std::size_t count);
    // The bytes of the site's upload sent of those it sends (total 0: not known), in the text of
    // its bar beside the files.
    void setBytes(std::size_t index, std::uint64_t sent, std::uint64_t total);
    SiteStage stage(std::size_t index) const { return m_stages.at(index); }
    // The error line that ended the site, its first line only.
    void setReason(std::size_t index, const std::string& line);
    // A site going now (checking or uploading) by its name; the first such one.
    std::optional<std::size_t> goingNamed(const std::string& name) const;
    bool anyGoing() const;
    std::size_t failedCount() const;

private:
    QProgressBar* filesBar(std::size_t index) const;
    QString filesText(std::size_t index, int sent, int count) const;
    void showRunBar();

    QTreeWidget& m_rows;
    QProgressBar& m_runBar;
    std::vector<std::string> m_names;
    std::vector<SiteStage> m_stages;
    std::vector<bool> m_filesShown; // the bar has counted the site's files
    // The numbers of the site's files that have started, in whatever order its connections take
    // them: the count only grows.
    std::vector<std::set<std::size_t>> m_started;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_bytes; // sent, total
};
