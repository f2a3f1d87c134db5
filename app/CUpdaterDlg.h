#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>

#include "ui/MessageBoxSavePrompt.h"
#include "sites/CSiteArray.h"

class MessageBoxes;
class SecretStore;
class StatusCheckJob;
struct RunResult;

class QTreeWidgetItem;

namespace Ui {
class CUpdaterDlg;
}

// The main window: the list of sites, the site editor for Add and Edit, Remove, the update mode
// and Update, which runs the progress window over the selected sites. The list is read when the
// window opens and written when it closes.
class CUpdaterDlg : public QDialog
{
    Q_OBJECT

public:
    // store and boxes are borrowed. siteListPath empty: the usual list (CSiteArray::GetSiteListPath).
    CUpdaterDlg(SecretStore& store, MessageBoxes& boxes, std::string siteListPath,
                std::string releaseUrl, QWidget* parent = nullptr);
    ~CUpdaterDlg() override;

    const CSiteArray& sites() const { return m_sites; }
    int mode() const { return m_nMode; }

    void accept() override; // Update: the window stays open
    void reject() override; // Close: saves the list, then ends the window

    void UpdateButtons();
    void onAdd();
    void onEdit();
    void onRemove();
    void onAbout();
    // Check: the status of the selected sites, or of all when none is selected, in the background.
    void onCheck();
    bool checking() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The list's columns.
    enum Column { NameColumn, ServerColumn, InstalledColumn, StateColumn };

    void tellPasswordsUnread(const std::string& error);
    // A row whose site has no password that the store or the file gave: italic, with a tooltip.
    static void markPasswordNotFound(QTreeWidgetItem& row);
    static void unmarkPasswordNotFound(QTreeWidgetItem& row);
    int focusedRow() const;
    void markSelectedAndFocused(int row); // other rows keep their selection
    // A row for a record, not checked yet; its id names it to a check that runs meanwhile.
    QTreeWidgetItem* newRow(const CSiteInfo& site);
    void forgetState(QTreeWidgetItem& row); // "not checked", under a new id
    static void showState(QTreeWidgetItem& row, const QString& state, const std::optional<std::string>& installed,
                          const std::string& error);
    void onCheckFinished();
    // What an update found: the columns of its sites, and those that failed or were not tried
    // selected.
    void takeRunResult(const RunResult& result);

    std::unique_ptr<StatusCheckJob> m_check;
    bool m_closeAfterCheck = false;
    std::uint64_t m_nextRowId = 1;

    MessageBoxes& m_boxes;
    MessageBoxSavePrompt m_savePrompt;
    CSiteArray m_sites;
    std::unique_ptr<Ui::CUpdaterDlg> m_ui;
    int m_nMode = 0; // never saved: every start begins with mode 0
    std::string m_releaseUrl;
    bool m_opened = false;
};
