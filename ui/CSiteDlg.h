#pragma once

#include <memory>
#include <string>

#include <QDialog>

class MessageBoxes;

namespace Ui {
class CSiteDlg;
}

// The site editor: the seven values of one site, and Verify, which tries them on the server.
class CSiteDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CSiteDlg(MessageBoxes& boxes, QWidget* parent = nullptr);
    ~CSiteDlg() override;

    // OK ends the editor only when every field reads back and a server is given; not while
    // Verify runs.
    void accept() override;
    // Esc, the Cancel button and the close box: while Verify runs they end the Verify (with no
    // box) and the editor stays open.
    void reject() override;
    void done(int result) override;
    // Logs in with the values in the fields, changes to the path and shows the first line of
    // the site's version.txt. Stores nothing. The editor answers while it waits; a second press
    // while one runs does nothing.
    void OnVerify();
    // The secret store could not give the site's password: the empty field says so rather than
    // pass for an empty password. Left empty, the password stays where it is kept.
    void setPasswordNotLoaded(bool notLoaded);

    // Read back in this order; the caller may set any of them before the editor opens.
    std::string m_strName;
    int m_bPassive;
    std::string m_strPassword;
    std::string m_strPath;
    int m_nPort;
    std::string m_strUser;
    std::string m_strServer;
    // Not one of the seven: how many connections an update uses (the spin box shows 1 to 8; a
    // value outside that the site list held stays as it was unless the field is changed).
    int m_connections = 4;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void writeFieldsToControls();
    bool readFieldsFromControls(); // false: a field was refused, its message shown, focus on it

    std::unique_ptr<Ui::CSiteDlg> m_ui;
    MessageBoxes& m_boxes;
    bool m_opened = false;
    bool m_verifying = false;
    bool m_verifyCanceled = false;
};
