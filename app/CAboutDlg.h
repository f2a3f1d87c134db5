#pragma once

#include <memory>
#include <string>

#include <QDialog>

namespace Ui {
class CAboutDlg;
}

// The About box: name, version, icon, a notice and the site list file in use; closes with OK or Esc.
class CAboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(const std::string& siteListPath, QWidget* parent = nullptr);
    ~CAboutDlg() override;

private:
    std::unique_ptr<Ui::CAboutDlg> m_ui;
};
