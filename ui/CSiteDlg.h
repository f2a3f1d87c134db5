#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "net/WaitHook.h"
#include "sites/CSiteInfo.h"

class MessageBoxes;
class TrustQuestionBox;

namespace Ui {
class CSiteDlg;
}

// The site editor: the seven values of one site with how it is reached (protocol, encryption), and
// Verify, which tries them on the server.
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
    // the site's version.txt. Stores nothing but a trust the user gives when the server shows a
    // certificate or host key the site does not trust yet: that goes into m_tlsPin or m_hostKey.
    // The editor answers while it waits; a second press while one runs does nothing.
    void OnVerify();
    // Roll back: logs in as Verify does and asks, naming the site's version and the one it keeps,
    // whether to put the kept release back; Yes puts it back. A site that keeps none says so.
    void OnRollBack();
    // The secret store could not give the site's password (storeError: why): the empty field says
    // so rather than pass for an empty password, and Verify refuses to log in with it. Left
    // empty, the password stays where it is kept.
    void setPasswordNotLoaded(const std::optional<std::string>& storeError);
    // The list's other records (borrowed, outliving the editor): a trust Verify or Roll back is
    // given is theirs too where they reach the same server, port and protocol, and OK stores it
    // in them, as the editor's own goes with its fields; Cancel drops it.
    void setOtherSites(std::vector<CSiteInfo*> sites);

    // What the last Verify or Roll back learnt of the site, with the fields it was learnt with:
    // it holds for the site only while these are the site's.
    struct Finding
    {
        std::string server;
        int port = 0;
        std::string user;
        std::string path;
        std::string protocol;
        bool failed = false;
        bool putBack = false;  // Roll back put the kept release back: so it is, OK or not
        std::string installed; // the first line of version.txt, or the version put back
        std::string error;     // failed: what Verify said

        // Learnt of this server, user, folder and protocol: of another it says nothing.
        bool holdsFor(const CSiteInfo& site) const;
    };
    const std::optional<Finding>& finding() const { return m_finding; }

    // Read back in this order; the caller may set any of them before the editor opens.
    std::string m_strName;
    int m_bPassive;
    std::string m_strPassword;
    std::string m_strPath;
    int m_nPort;
    std::string m_strUser;
    std::string m_strServer;
    // As CSiteInfo holds them, a text this build does not know included; a field left as it was
    // keeps its text. A new site: FTP, with TLS when the server offers it.
    std::string m_protocol;
    std::string m_encryption;
    // What the site trusts. Cleared by the read-back once the server, the port or the protocol is
    // not the one they were given for: they do not vouch for another server.
    std::string m_tlsPin;
    std::string m_hostKey;
    // Not one of the seven: how many connections an update uses (the spin box shows 1 to 8; a
    // value outside that the site list held stays as it was unless the field is changed).
    int m_connections = 4;
    // The album's public address; empty: none (optional).
    std::string m_url;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The server a trust was given for.
    struct Reach
    {
        std::string server;
        int port = 0;
        std::string protocol;
        bool operator==(const Reach&) const = default;
    };

    // The site of the fields as they read now; nullopt when a field was refused or the password
    // cannot be used (its message shown).
    std::optional<CSiteInfo> siteOfFields();
    // Runs step with the editor waiting as Verify waits: it repaints and takes Esc and Cancel.
    void whileWaiting(const std::function<void(const WaitHook& hook)>& step);
    void writeFieldsToControls();
    bool readFieldsFromControls(); // false: a field was refused, its message shown, focus on it
    // A protocol or encryption chosen: a port that is the old choice's usual one becomes the new
    // one's, and what only FTP uses is offered only for FTP.
    void onReachChosen();
    std::optional<int> chosenStandardPort() const; // nullopt: a choice this build does not know

    std::unique_ptr<Ui::CSiteDlg> m_ui;
    MessageBoxes& m_boxes;
    std::unique_ptr<TrustQuestionBox> m_trust;
    bool m_opened = false;
    bool m_verifying = false;
    bool m_verifyCanceled = false;
    bool m_writing = false;       // the fields are being written to the controls: nothing was chosen
    int m_protocolShown = -1;     // the items the fields were shown with
    int m_encryptionShown = -1;
    std::optional<int> m_standardPort; // the usual port of the choices shown
    Reach m_trustedFor;
    std::optional<std::string> m_passwordStoreError; // the password was not loaded: why
    std::optional<Finding> m_finding;
    void learn(const CSiteInfo& site, bool failed, bool putBack, const std::string& installed, const std::string& error);
};
