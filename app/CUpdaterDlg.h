#pragma once

#include <memory>
#include <string>

#include <QDialog>

#include "ui/MessageBoxSavePrompt.h"
#include "sites/CSiteArray.h"

class MessageBoxes;
class SecretStore;

class QListWidgetItem;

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

protected:
    void showEvent(QShowEvent* event) override;

private:
    void tellPasswordsUnread(const std::string& error);
    // A row whose site has no password that the store or the file gave: italic, with a tooltip.
    static void markPasswordNotFound(QListWidgetItem& row);
    static void unmarkPasswordNotFound(QListWidgetItem& row);
    int focusedRow() const;
    void markSelectedAndFocused(int row); // other rows keep their selection

    MessageBoxes& m_boxes;
    MessageBoxSavePrompt m_savePrompt;
    CSiteArray m_sites;
    std::unique_ptr<Ui::CUpdaterDlg> m_ui;
    int m_nMode = 0; // never saved: every start begins with mode 0
    std::string m_releaseUrl;
    bool m_opened = false;
};
