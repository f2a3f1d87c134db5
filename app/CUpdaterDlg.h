#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>

#include "app/SiteList.h"
#include "ui/MessageBoxSavePrompt.h"
#include "sites/CSiteArray.h"

class CSiteDlg;
class MessageBoxes;
class SecretStore;
class SiteRow;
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
    // Import from FileZilla (the window's context menu): the sites of a Site Manager file, which
    // is asked for when file is empty.
    void onImport(QString file = {});
    void onEdit();
    void onRemove();
    void onAbout();
    // Check: the status of the selected sites, or of all when none is selected, in the background.
    void onCheck();
    bool checking() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void tellPasswordsUnread(const std::string& error);
    SiteRow* focusedRow() const;
    int listIndexOf(const CSiteInfo* site) const; // the record's place in m_sites, -1 if none
    void markSelectedAndFocused(QTreeWidgetItem* row); // other rows keep their selection
    // A row for a record, not checked yet; its id names it to a check that runs meanwhile.
    SiteRow* newRow(CSiteInfo& site);
    void forgetState(SiteRow& row); // "not checked", under a new id
    void showState(SiteRow& row, SiteList::State state, const std::optional<std::string>& installed, const std::string& error);
    // What the editor's Verify or Roll back learnt, when it was learnt of the site as it now is.
    void takeFinding(const CSiteDlg& editor, SiteRow& row);
    void refreshRows(); // list places, sort and filter after a change of the rows
    void showLatest(const std::string& version);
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
    std::string m_latestVersion; // the latest release the last check or update learnt
    bool m_opened = false;
};
