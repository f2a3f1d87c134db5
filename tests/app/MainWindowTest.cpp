// The main window: the site list and its buttons, Add, Edit and Remove through the real site
// editor, Update handing the selected sites to the progress window, saving on every way of
// closing, and the About box.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>

#include "BuildConfig.h"
#include "app/CUpdaterDlg.h"
#include "app/SiteList.h"
#include "sites/KeychainSecretStore.h"
#include "sites/MemorySecretStore.h"
#include "tests/net/SilentListener.h"
#include "tests/net/SshdPeer.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/ui/RecordingMessageBoxes.h"
#include "tests/ui/ReleaseFolder.h"
#include "tests/ui/WindowDriver.h"
#include "ui/CProgressDlg.h"
#include "ui/CSiteDlg.h"
#include "ui/LocalText.h"

namespace {

// MainWindow's constructor indexes this list with every i below count, so count may be at most 4.
// With count 3 the window opens on Alpha, Beta and Gamma, and their order here is the row order
// the tests expect.
const QStringList kNames{"Alpha", "Beta", "Gamma", "Delta"};

// The text has the exact bytes that the window writes on saving, so tests compare whole files with
// it; changing the key order or a line end breaks those comparisons. It has no Password key,
// because passwords belong in the store.
std::string siteSection(int n, const std::string& name, const std::string& server, int port, const std::string& path)
{
    // Other helpers depend on two details here. They search for the literal "User=user" and
    // replace its 9 characters, and they insert further keys at size() - 2, which is just before
    // the CRLF of the closing blank line, so that the new keys still belong to this section.
    return "[Site" + std::to_string(n) + "]\r\nName=" + name + "\r\nServer=" + server + "\r\nPort=" + std::to_string(port)
        + "\r\nPassive=1\r\nUser=user\r\nPath=" + path + "\r\n\r\n";
}

// A site list file with the first count of kNames, and the main window on it.
struct MainWindow
{
    // dir has to stand before listPath, whose initializer uses it. As the first member it is also
    // destroyed last, so the folder is still there while the window is torn down.
    TempDir dir;
    std::filesystem::path listPath = dir / "upormiva.ini";
    MemorySecretStore store;
    // Normally the in-memory store above. A test that passes its own store keeps ownership of it
    // and must declare it before the fixture, so that the store outlives the window.
    SecretStore* storeInUse = &store;
    RecordingMessageBoxes boxes;
    // No release server is expected at this address, so a window opened with it can't learn the
    // latest release. The value is read only in open(): a test that needs a release sets it to its
    // HttpServer's address and opens the window anew.
    std::string releaseUrl = "http://127.0.0.1:1/ormiva";
    // Declared last so that it is destroyed first, while the store and the message boxes it was
    // given still exist.
    std::unique_ptr<CUpdaterDlg> dlg;

    // Prepares the file and the store, then opens the window. A non-empty extraFile replaces the
    // generated sections completely. With count 0 and no extraFile no file is written at all,
    // which is a different starting point from MainWindow(0, "\r\n"), where a file exists but
    // holds no site.
    explicit MainWindow(int count, std::string extraFile = {}, SecretStore* otherStore = nullptr)
    {
        // This must come before open(), which hands *storeInUse to the dialog. The passwords
        // written below still go to the in-memory store, so a caller's own store starts with
        // nothing from here.
        if (otherStore != nullptr)
            storeInUse = otherStore;
        std::string file;
        std::string error;
        // Sections are numbered from 1 while the names are indexed from 0: i = 0 gives [Site1]
        // with Alpha on ftp1.example and the password pw-1. The store key must be the section's
        // name, since that is how the window finds the password for a site.
        for (int i = 0; i < count; ++i) {
            file += siteSection(i + 1, kNames[i].toStdString(), "ftp" + std::to_string(i + 1) + ".example", 21, "/");
            // Each has its password in the store, as a list the window saved has.
            store.write(listPath.string(), "Site" + std::to_string(i + 1), "label", "pw-" + std::to_string(i + 1), error);
        }
        if (count > 0 || !extraFile.empty()) {
            writeFile(listPath, extraFile.empty() ? file : extraFile);
            // The user's alone, as a list that may hold passwords should be: no warning about it.
            std::filesystem::permissions(listPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        open();
    }
    // Can be called again to simulate a new start on the same file. The new dialog is constructed
    // before the assignment deletes the old one, so tests that change releaseUrl or listPath call
    // dlg.reset() first to avoid having two windows on the list at once.
    void open()
    {
        dlg = std::make_unique<CUpdaterDlg>(*storeInUse, boxes, listPath.string(), releaseUrl);
        dlg->show();
        // QVERIFY returns only from the function it stands in. If the window never appears the
        // failure is recorded and open() ends here, but the calling test goes on with its next
        // line.
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QApplication::setActiveWindow(dlg.get());
    }
    SiteList* list() { return dlg->findChild<SiteList*>("siteList"); }
    // The lookup is by Qt object name, so the names in these tests must match those set in the
    // dialogs. An unknown name gives a null pointer, which click() would pass straight to the
    // mouse event.
    QPushButton* button(const char* name) { return dlg->findChild<QPushButton*>(name); }
    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    // Reads the names from the widget, whereas records() reads them from the site array behind it.
    // Tests compare the two after each change, because a row added or removed in only one of them
    // would make later row numbers point at the wrong site.
    QStringList rows()
    {
        QStringList names;
        for (int i = 0; i < list()->count(); ++i)
            names << list()->item(i)->text(0);
        return names;
    }
    QStringList records()
    {
        QStringList names;
        for (int i = 0; i < dlg->sites().GetSiteCount(); ++i)
            names << QString::fromStdString(dlg->sites().GetSite(i)->m_strName);
        return names;
    }
    // Goes through the rows from top to bottom, so the result is in ascending order whatever order
    // the rows were clicked in. The focused row is a separate matter: it may be missing from this
    // list.
    QList<int> selectedRows()
    {
        QList<int> rows;
        for (int i = 0; i < list()->count(); ++i)
            if (list()->item(i)->isSelected())
                rows << i;
        return rows;
    }
};

// A section for a site on a real FTP server, its password in the file.
std::string ftpSection(int n, const std::string& name, const FtpServer& ftp, int port, const std::string& path)
{
    std::string section = siteSection(n, name, "127.0.0.1", port, path);
    // The 9 is the length of "User=user". The replacement puts Password directly after User and
    // before Path, so the site can log in without any entry in the secret store.
    section.replace(section.find("User=user"), 9, "User=" + ftp.user() + "\r\nPassword=" + ftp.password());
    return section;
}

// The list's columns, row by row: name, server, installed version, state (the reason apart).
QList<QStringList> columns(SiteList* list)
{
    QList<QStringList> rows;
    for (int i = 0; i < list->count(); ++i) {
        QStringList row;
        // Stops at StateColumn. The reason column after it holds long error texts, which tests
        // check by their beginning and not as part of a whole-row comparison.
        for (int column = 0; column <= SiteList::StateColumn; ++column)
            row << list->item(i)->text(column);
        rows << row;
    }
    return rows;
}

// The server column of a site on a loopback server at port.
QString at(int port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// True once no row shows "checking...", and so also true for an empty list. It looks only at the
// text in the rows; the dialog's checking() tells whether the check itself is still running, and a
// test that needs both asks both.
bool checkEnded(SiteList* list)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text(3) == QStringLiteral("checking..."))
            return false;
    }
    return true;
}

// For one test: the session bus is at an address where nothing listens, as without a desktop
// session, so the real secret store cannot be reached.
auto busGone(const std::filesystem::path& folder)
{
    const QByteArray before = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The path lies in a folder that exists but holds no socket, so a connection is refused by the
    // file system at once and does not depend on whether the machine has a desktop session.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-bus").string()).c_str());
    // The old value comes back when the returned guard is destroyed, so the caller must keep it in
    // a named variable. Declared before the secret store and the window, it outlives both and they
    // see the changed address for their whole life.
    return qScopeGuard([before] { qputenv("DBUS_SESSION_BUS_ADDRESS", before); });
}

// Closes a progress window as soon as no run is busy in it.
void closeWhenIdle(CProgressDlg* progress)
{
    // The callback returns true to be called on the next turn of the event loop and false to stop.
    // The window is rejected only when m_nBusy has dropped to zero, and not directly from
    // runFinished, at which point the count may still be above it.
    everyTurn(progress, [progress] {
        if (progress->m_nBusy != 0)
            return true;
        progress->reject();
        return false;
    });
}

// Presses Update and closes the progress window once its run has ended; false when no progress
// window came up.
bool updateAndClose(MainWindow& w)
{
    // The handler must be set up before the click, because the click doesn't return until the
    // modal window is closed. The class name selects the window, which is what makes the
    // static_cast valid. Passing progress as the context object ends the connection with the
    // window.
    auto opened = whenModal("CProgressDlg", [](QWidget* window) {
        auto* progress = static_cast<CProgressDlg*>(window);
        QObject::connect(progress, &CProgressDlg::runFinished, progress, [progress] { closeWhenIdle(progress); });
    });
    w.click("updateButton");
    // The flag is shared with the handler and is set only when the window came up. It is read
    // after the click has returned, when the whole update is over.
    return *opened;
}

// What a test does in the site editor before OK.
using EditorSteps = std::function<void(QWidget* editor)>;

// Picks the entry by its stored data and not by its visible label, so the words used are the ones
// found in the list file, such as "sftp" or "explicit". A word the box does not have gives index
// -1, which leaves nothing chosen.
void chooseIn(QWidget* editor, const char* combo, const QString& word)
{
    auto* box = editor->findChild<QComboBox*>(combo);
    box->setCurrentIndex(box->findData(word));
}

// Replaces the whole text. setText emits textChanged but not textEdited, so an editor that reacts
// only to real typing would not notice this; tests that need key presses send them themselves.
void type(QWidget* editor, const char* edit, const QString& text)
{
    editor->findChild<QLineEdit*>(edit)->setText(text);
}

} // namespace

// Needed to use EditorSteps as a column type in a _data function and in QFETCH. The macro
// specializes a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(EditorSteps)

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order of declaration, and a slot with the suffix _data
    // supplies the rows for the slot of the same name. Each test builds its own MainWindow with
    // its own folder and store, so none depends on what an earlier one left behind.
    void emptyListDisablesRemoveEditAndUpdate();
    void opensWithTheListAndModeZero();
    void addAppendsASelectedFocusedRow();
    void addCancelledChangesNothing();
    void removeSelectsTheRowAbove_data();
    void removeSelectsTheRowAbove();
    void editAndRemoveActOnTheFocusedRow();
    void updateHandsTheSelectedRowsInListOrder();
    void updateWithNothingSelectedShowsNothing();
    void closeCommandsSaveTheList_data();
    void closeCommandsSaveTheList();
    void failedSaveAsksRetryAndClosesAnyway();
    void aListAnotherProgramChangedIsNotSavedOverAtClose();
    void importFromFileZillaAddsRowsAndSavesPasswordsAtClose();
    void aboutBoxOnF1AndInTheContextMenu_data();
    void aboutBoxOnF1AndInTheContextMenu();
    void cancelAfterVerifyLeavesTheRecordUnchanged();
    void unreadPasswordsAreSaidOnceAndShownAsNotLoaded();
    void aNewPasswordTheStoreRefusesIsAskedAboutAtClose();
    void fieldBytesThatAreNoTextSurviveAnEdit_data();
    void fieldBytesThatAreNoTextSurviveAnEdit();
    void choicesAndTrustRoundTripThroughTheList_data();
    void choicesAndTrustRoundTripThroughTheList();
    void aTrustGivenDuringAnUpdateIsSavedAtClose();
    void aTrustGivenDuringAnUpdateServesTheHostsOtherSites();
    void aPasswordNotLoadedIsNeverTriedEmpty();
    void whatTheListPassesOverIsSaidInOneBox();
    void aCopiedListFindsItsPasswordsAndNamesTheSitesWithoutOnce();
    void aChangedHostKeyNamesTheCommandThatTrustsIt();
    void theListShowsServerVersionAndState();
    void checkFillsTheColumnsInTheBackground();
    void closingDuringACheckEndsItAndCloses();
    void aCheckWithoutTheLatestReleaseSaysSo();
    void aSiteRemovedOrEditedDuringACheckGetsNoStaleAnswer();
    void keepGoingReachesTheRunAndTheUnfinishedAreSelected_data();
    void keepGoingReachesTheRunAndTheUnfinishedAreSelected();
    void everyWindowComesBackWithItsSize();
};

void MainWindowTest::emptyListDisablesRemoveEditAndUpdate()
{
    // No site list file exists here, as on a first start; further down the file exists but holds
    // only an empty line. Both must give an empty list with Add as the way forward.
    MainWindow w(0);
    QCOMPARE(w.list()->count(), 0);
    QVERIFY(!w.button("removeButton")->isEnabled());
    QVERIFY(!w.button("editButton")->isEnabled());
    QVERIFY(!w.button("updateButton")->isEnabled());
    QVERIFY(w.button("addButton")->isEnabled());

    MainWindow emptyFile(0, "\r\n");
    QCOMPARE(emptyFile.list()->count(), 0);
    QVERIFY(!emptyFile.button("updateButton")->isEnabled());
}

void MainWindowTest::opensWithTheListAndModeZero()
{
    MainWindow w(3);
    QCOMPARE(w.dlg->windowTitle(), QStringLiteral("Ormiva update utility 1.3"));
    QVERIFY(!w.dlg->windowIcon().isNull());
    QCOMPARE(w.rows(), (QStringList{"Alpha", "Beta", "Gamma"}));
    QCOMPARE(w.records(), w.rows());
    // Nothing is focused or selected until the user picks a row.
    QVERIFY(w.selectedRows().isEmpty());
    QCOMPARE(w.list()->currentRow(), -1);
    QVERIFY(!w.button("removeButton")->isEnabled());
    QVERIFY(!w.button("editButton")->isEnabled());
    QVERIFY(!w.button("updateButton")->isEnabled());
    QVERIFY(w.button("updateButton")->isDefault());
    QCOMPARE(w.dlg->mode(), 0);
    QVERIFY(w.dlg->findChild<QRadioButton*>("oldVersionOnlyRadio")->isChecked());
    QCOMPARE(w.dlg->focusWidget(), w.list());
    // Compares the entire keyboard order, so a control added to the dialog must be entered here at
    // its place.
    QCOMPARE(tabOrder(w.dlg.get()),
             (QStringList{"siteList", "filterEdit", "addButton", "removeButton", "editButton", "checkButton",
                          "selectNeedingButton", "oldVersionOnlyRadio", "alwaysRadio", "keepGoingCheck",
                          "checkAtOpenCheck", "updateButton", "closeButton"}));

    // Mode 1 is not kept: the next start begins with mode 0 again.
    clickIndicator(w.dlg->findChild<QRadioButton*>("alwaysRadio"));
    // Closing saves the list, and open() then builds a new dialog on the same file. If the mode
    // were stored anywhere along the way, the second window would show it.
    w.click("closeButton");
    w.open();
    QCOMPARE(w.dlg->mode(), 0);
    QVERIFY(w.dlg->findChild<QRadioButton*>("oldVersionOnlyRadio")->isChecked());
}

void MainWindowTest::addAppendsASelectedFocusedRow()
{
    MainWindow w(2);
    const std::string before = readFile(w.listPath);
    // Selects a row before adding, so that the later check can tell whether Add keeps the existing
    // selection: the result is {0, 2}, the clicked row together with the new one, while the focus
    // moves to row 2 alone.
    clickRow(w.list(), 0);
    // Only the name is filled in. The other fields keep what the editor proposes for a new site,
    // and the record's values below are therefore the defaults.
    auto edited = whenModal("CSiteDlg", [](QWidget* editor) {
        editor->findChild<QLineEdit*>("nameEdit")->setText(QStringLiteral("New site"));
        QTest::mouseClick(editor->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    });
    w.click("addButton");
    QVERIFY(*edited);

    QCOMPARE(w.rows(), (QStringList{"Alpha", "Beta", "New site"}));
    QCOMPARE(w.records(), w.rows());
    QCOMPARE(w.list()->currentRow(), 2);
    QCOMPARE(w.selectedRows(), (QList<int>{0, 2}));
    const CSiteInfo* site = w.dlg->sites().GetSite(2);
    QCOMPARE(site->m_strServer, std::string(UPORMIVA_DEFAULT_SERVER));
    QCOMPARE(site->m_nPort, 21);
    QCOMPARE(site->m_bPassive, 1);
    QCOMPARE(site->m_strUser, std::string("anonymous"));
    QCOMPARE(site->m_strPassword, std::string(UPORMIVA_DEFAULT_PASSWORD));
    QCOMPARE(site->m_strPath, std::string("public_html"));
    QVERIFY(w.button("editButton")->isEnabled());
    QVERIFY(w.button("updateButton")->isEnabled());
    QCOMPARE(readFile(w.listPath), before); // written only when the window closes
}

void MainWindowTest::addCancelledChangesNothing()
{
    MainWindow w(1);
    auto cancelled = whenModal("CSiteDlg", [](QWidget* editor) {
        editor->findChild<QLineEdit*>("nameEdit")->setText(QStringLiteral("Dropped"));
        // The key goes to the field that was just changed, so Esc has to work from inside an edit,
        // and the name typed there must be thrown away with the editor.
        QTest::keyClick(editor->findChild<QLineEdit*>("nameEdit"), Qt::Key_Escape);
    });
    w.click("addButton");
    QVERIFY(*cancelled);
    QCOMPARE(w.rows(), QStringList{"Alpha"});
    QCOMPARE(w.records(), w.rows());
}

// After a removal the row above gets the focus, or the new first row if there is none above.
// Removing row 2 of three gives 1, removing row 1 gives 0, and removing row 0 also gives 0, which
// is now Beta. An emptied list has no current row, hence -1.
void MainWindowTest::removeSelectsTheRowAbove_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<int>("focused");
    QTest::newRow("first of three") << 3 << 0 << QStringList{"Beta", "Gamma"} << 0;
    QTest::newRow("middle of three") << 3 << 1 << QStringList{"Alpha", "Gamma"} << 0;
    QTest::newRow("last of three") << 3 << 2 << QStringList{"Alpha", "Beta"} << 1;
    QTest::newRow("only row") << 1 << 0 << QStringList{} << -1;
}

void MainWindowTest::removeSelectsTheRowAbove()
{
    QFETCH(int, count);
    QFETCH(int, row);
    QFETCH(QStringList, left);
    QFETCH(int, focused);
    MainWindow w(count);
    clickRow(w.list(), row);
    w.click("removeButton");
    QVERIFY(w.boxes.boxes.empty()); // no confirmation
    QCOMPARE(w.rows(), left);
    // The widget and the records are checked separately, because Remove has to delete the same
    // index from both.
    QCOMPARE(w.records(), left);
    QCOMPARE(w.list()->currentRow(), focused);
    // With a row left, it must also be selected and not merely focused, since Update depends on
    // the selection. With none left, all three buttons that need a site go back to disabled.
    if (focused >= 0) {
        QVERIFY(w.list()->item(focused)->isSelected());
        QVERIFY(w.button("removeButton")->isEnabled());
        QVERIFY(w.button("updateButton")->isEnabled());
    } else {
        QVERIFY(!w.button("removeButton")->isEnabled());
        QVERIFY(!w.button("editButton")->isEnabled());
        QVERIFY(!w.button("updateButton")->isEnabled());
    }
}

void MainWindowTest::editAndRemoveActOnTheFocusedRow()
{
    MainWindow w(3);
    // Rows 0 and 2 selected, row 1 focused but not selected.
    clickRow(w.list(), 0);
    clickRow(w.list(), 2, Qt::ControlModifier);
    // The first Ctrl+click selects row 1 and the second deselects it, but the focus stays there.
    // This is the one state in which the focused row and the selected rows have nothing in common,
    // so it shows which of them a command uses.
    clickRow(w.list(), 1, Qt::ControlModifier);
    clickRow(w.list(), 1, Qt::ControlModifier);
    QCOMPARE(w.selectedRows(), (QList<int>{0, 2}));
    QCOMPARE(w.list()->currentRow(), 1);

    QString shownName, shownServer;
    auto edited = whenModal("CSiteDlg", [&](QWidget* editor) {
        // The name and server are read before anything is changed, to prove that the editor was
        // opened on Beta, the focused row, and not on the selected Alpha or Gamma.
        shownName = editor->findChild<QLineEdit*>("nameEdit")->text();
        shownServer = editor->findChild<QLineEdit*>("serverEdit")->text();
        editor->findChild<QLineEdit*>("nameEdit")->setText(QStringLiteral("Beta renamed"));
        QTest::mouseClick(editor->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    });
    w.click("editButton");
    QVERIFY(*edited);
    QCOMPARE(shownName, QStringLiteral("Beta"));
    QCOMPARE(shownServer, QStringLiteral("ftp2.example"));
    QCOMPARE(w.rows(), (QStringList{"Alpha", "Beta renamed", "Gamma"}));
    QCOMPARE(w.records(), w.rows());

    // The focus is still on row 1 after the edit, so Remove takes the renamed site and leaves both
    // selected rows in place.
    w.click("removeButton");
    QCOMPARE(w.rows(), (QStringList{"Alpha", "Gamma"}));
    QCOMPARE(w.records(), w.rows());
}

void MainWindowTest::updateHandsTheSelectedRowsInListOrder()
{
    MainWindow w(4);
    // The rows are clicked in the order 3, 0, 2, while the progress window must get 0, 2, 3: the
    // order comes from the list and not from the clicks.
    clickRow(w.list(), 3);
    clickRow(w.list(), 0, Qt::ControlModifier);
    clickRow(w.list(), 2, Qt::ControlModifier);
    clickIndicator(w.dlg->findChild<QRadioButton*>("alwaysRadio"));

    // These are filled in while the progress window is open, as the test body continues only after
    // it has closed.
    std::vector<CSiteInfo*> handed;
    int mode = -1;
    bool mainDisabled = false;
    auto opened = whenModal("CProgressDlg", [&](QWidget* window) {
        auto* progress = static_cast<CProgressDlg*>(window);
        handed = progress->sites();
        mode = progress->mode();
        // The main window counts as blocked if it is disabled or if some other window is the
        // active modal one. Either is enough to keep the user from changing the list while its
        // records are in use.
        mainDisabled = !w.dlg->isEnabled() || QApplication::activeModalWidget() != w.dlg.get();
        QVERIFY(!progress->windowIcon().isNull());
        closeWhenIdle(progress);
    });
    w.click("updateButton");
    QVERIFY(*opened);
    const CSiteArray& sites = w.dlg->sites();
    // Compares pointers and not contents. The progress window must work on the main window's own
    // records, because a host key trusted during the run has to reach the list that is saved at
    // Close.
    QCOMPARE(handed, (std::vector<CSiteInfo*>{sites.GetSite(0), sites.GetSite(2), sites.GetSite(3)}));
    QCOMPARE(mode, 1);
    QVERIFY(mainDisabled);
    // The main window stays as it was.
    QVERIFY(w.dlg->isVisible());
    QCOMPARE(w.records(), (QStringList{"Alpha", "Beta", "Gamma", "Delta"}));
    QCOMPARE(w.selectedRows(), (QList<int>{0, 2, 3}));
}

void MainWindowTest::updateWithNothingSelectedShowsNothing()
{
    MainWindow w(2);
    auto opened = whenModal("CProgressDlg", [](QWidget* window) { window->close(); });
    // The Update button is disabled when nothing is selected, so a click would prove nothing.
    // Calling accept() directly reaches the command behind it, which must itself cope with an
    // empty selection.
    w.dlg->accept(); // a progress window would block here until closed
    QVERIFY(!*opened);
    QVERIFY(w.boxes.boxes.empty());
    QVERIFY(w.dlg->isVisible());
}

void MainWindowTest::closeCommandsSaveTheList_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Close button") << "button";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("close box") << "close box";
}

void MainWindowTest::closeCommandsSaveTheList()
{
    QFETCH(QString, how);
    MainWindow w(3);
    // A removal gives the window a change to save. The file is read again before closing to show
    // that Alpha is still in it, so the later difference can only come from the close command.
    clickRow(w.list(), 0);
    w.click("removeButton");
    QVERIFY(readFile(w.listPath).find("Name=Alpha") != std::string::npos);

    if (how == "button") {
        w.click("closeButton");
    } else if (how == "escape") {
        QTest::keyClick(w.list(), Qt::Key_Escape);
    } else {
        QVERIFY(w.dlg->close());
    }
    QVERIFY(!w.dlg->isVisible());
    // Each way of closing must end in the same result as well as the same file, so that code which
    // looks at the dialog's result need not know how it was closed.
    QCOMPARE(w.dlg->result(), int(QDialog::Rejected));
    const std::string saved = readFile(w.listPath);
    // The sections are numbered afresh on saving: Beta moves from Site2 to Site1 and Gamma from
    // Site3 to Site2. Their passwords are in the store, so the file has no Password key.
    QCOMPARE(saved, siteSection(1, "Beta", "ftp2.example", 21, "/") + siteSection(2, "Gamma", "ftp3.example", 21, "/"));
}

// The command line writes the list too: a window opened before it did keeps its hands off the
// newer file at Close and says why; a window that saved last saves again.
void MainWindowTest::aListAnotherProgramChangedIsNotSavedOverAtClose()
{
    MainWindow w(2);
    // Gives the open window a change of its own, so closing it has something to lose: the window
    // now holds only Beta, while the file is about to hold Alpha, Beta and the script's site.
    clickRow(w.list(), 0);
    w.click("removeButton");
    const std::string added = readFile(w.listPath) + siteSection(3, "Added by a script", "ftp9.example", 21, "/");
    writeFile(w.listPath, added);
    w.click("closeButton");
    QVERIFY(!w.dlg->isVisible());
    // The file must be byte for byte what the other program wrote. The removal of Alpha is given
    // up and not merged, and the box says so.
    QCOMPARE(readFile(w.listPath), added);
    QCOMPARE(w.boxes.boxes.size(), std::size_t(1));
    QCOMPARE(w.boxes.boxes[0].kind, RecordingMessageBoxes::Box::Error);
    QCOMPARE(w.boxes.texts(),
             QStringList{QString::fromStdString("The site list " + w.listPath.string()
                                                + " was not saved: it has changed since it was read (another program, "
                                                  "such as upormiva-cli, wrote it), and is left as it is. Open the list "
                                                  "again to see the change.")});

    // Opened on the newer file, the window saves it as usual (the script's site has no password yet).
    w.open();
    // The list of boxes still holds the one from the refused save, so the notice about the missing
    // password is the second. Waiting for it before clearing keeps it from turning up later and
    // being taken for a complaint at Close.
    QTRY_COMPARE(w.boxes.boxes.size(), std::size_t(2));
    w.boxes.boxes.clear();
    clickRow(w.list(), 0);
    w.click("removeButton");
    w.click("closeButton");
    QVERIFY2(w.boxes.boxes.empty(), qPrintable(w.boxes.texts().join("|")));
    // Alpha was removed from the newer list this time, so Beta becomes Site1 and the script's site
    // moves from Site3 to Site2.
    QCOMPARE(readFile(w.listPath), siteSection(1, "Beta", "ftp2.example", 21, "/") + siteSection(2, "Added by a script", "ftp9.example", 21, "/"));
}

// The window's import is the command line's: one box says what was added and what passed over,
// the new rows follow the list, and Close puts the passwords into the store, never the list.
void MainWindowTest::importFromFileZillaAddsRowsAndSavesPasswordsAtClose()
{
    MainWindow w(2);
    // Builds one server entry of a FileZilla site file. In the saved list below, this RemoteDir
    // has become Path=/www and this Protocol has become Encryption=explicit, so a change to either
    // value here changes the expected text there.
    const auto server = [](const std::string& name, const std::string& host, const std::string& pass) {
        return "<Server><Host>" + host + "</Host><Port>21</Port><Protocol>4</Protocol><User>user</User>" + pass
            + "<Name>" + name + "</Name><RemoteDir>1 0 3 www</RemoteDir></Server>";
    };
    // One site is in a folder inside a folder and the other directly in the outer one, so the
    // import must descend into all levels. Alpha repeats a name the list already has, and Locked
    // has a password that can't be read.
    writeFile(w.dir / "sitemanager.xml",
              "<?xml version=\"1.0\"?><FileZilla3><Servers><Folder>Work<Folder>Old"
                  + server("Alpha", "ftp7.example", "<Pass encoding=\"base64\">c2VjcmV0</Pass>") + "</Folder>"
                  + server("Locked", "ftp8.example", "<Pass encoding=\"crypt\">AAAA</Pass>")
                  + "</Folder></Servers></FileZilla3>");
    // Calls the import with a path directly, without going through the context menu, whose entries
    // the About box test looks at.
    w.dlg->onImport(QString::fromStdString((w.dir / "sitemanager.xml").string()));
    QCOMPARE(w.boxes.boxes.size(), std::size_t(1));
    QCOMPARE(w.boxes.boxes[0].kind, RecordingMessageBoxes::Box::Information);
    // The text is compared as a whole, so its order counts: first what could not be taken over,
    // then one line for each added site in the order of the file. Locked appears in both parts,
    // because a site without a readable password is still added.
    QCOMPARE(w.boxes.boxes[0].text,
             QStringLiteral("\"Locked\": its password is kept under FileZilla's master password and is not read: enter it "
                            "with Edit\n"
                            "\"Alpha\": the list has a site of that name: added as \"Alpha (2)\" (ftp://ftp7.example:21/www)\n"
                            "\"Locked\": added (ftp://ftp8.example:21/www)"));
    QCOMPARE(w.rows(), (QStringList{"Alpha", "Beta", "Alpha (2)", "Locked"}));
    QCOMPARE(w.records(), (QStringList{"Alpha", "Beta", "Alpha (2)", "Locked"}));

    w.click("closeButton");
    const std::string saved = readFile(w.listPath);
    QVERIFY2(saved.find("Name=Alpha (2)\r\nServer=ftp7.example\r\nPort=21\r\nPassive=1\r\nUser=user\r\nPath=/www\r\n"
                        "Encryption=explicit\r\n") != std::string::npos,
             saved.c_str());
    QVERIFY(saved.find("secret") == std::string::npos);
    std::string error;
    // The imported Alpha is the third row, so its password is kept under Site3. The key follows
    // the section number given on saving and not the name.
    QCOMPARE(w.store.read(w.listPath.string(), "Site3", error), std::optional<std::string>("secret"));
}

void MainWindowTest::failedSaveAsksRetryAndClosesAnyway()
{
    MainWindow w(0);
    // A site list file in a folder that does not exist cannot be written.
    w.dlg.reset();
    // The path is read when the dialog is constructed, so the first window is dropped before the
    // change and a new one is opened after it.
    w.listPath = w.dir / "missing" / "upormiva.ini";
    w.open();
    // The first box is answered Retry and the second Cancel. The folder is still missing on the
    // second attempt, which makes exactly two boxes, and after Cancel the window closes without
    // having saved.
    w.boxes.retryAnswers = {true, false};
    w.click("closeButton");
    QCOMPARE(w.boxes.boxes.size(), std::size_t(2));
    for (const RecordingMessageBoxes::Box& box : w.boxes.boxes) {
        QCOMPARE(box.kind, RecordingMessageBoxes::Box::Retry);
        QCOMPARE(box.owner, w.dlg.get());
        QVERIFY2(box.text.startsWith(QStringLiteral("Unable to open file ")), qPrintable(box.text));
        QVERIFY(box.text.contains(QString::fromStdString(w.listPath.string())));
    }
    QVERIFY(!w.dlg->isVisible());
}

void MainWindowTest::aboutBoxOnF1AndInTheContextMenu_data()
{
    QTest::addColumn<bool>("fromMenu");
    QTest::newRow("F1") << false;
    QTest::newRow("context menu") << true;
}

void MainWindowTest::aboutBoxOnF1AndInTheContextMenu()
{
    QFETCH(bool, fromMenu);
    MainWindow w(1);
    QString caption, version, list;
    bool hasIcon = false;
    auto shown = whenModal("CAboutDlg", [&](QWidget* about) {
        caption = about->windowTitle();
        version = about->findChild<QLabel*>("versionLabel")->text();
        list = about->findChild<QLabel*>("listLabel")->text();
        hasIcon = !about->findChild<QLabel*>("iconLabel")->pixmap().isNull() && !about->windowIcon().isNull();
        QTest::mouseClick(about->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    });
    if (fromMenu) {
        // Right-click on the list: the window's menu offers the About box.
        QStringList items;
        // This has to be in place before the event is sent, since the menu is open only while
        // sendEvent runs. It returns true until a popup exists, then notes the entries, clicks the
        // first one and stops. That click opens the About box, which the handler above closes.
        everyTurn(w.dlg.get(), [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return true;
            for (QAction* action : menu->actions())
                items << action->text();
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(menu->actions().first()).center());
            return false;
        });
        const QPoint at = w.list()->viewport()->rect().center();
        // The event goes to the viewport, the child that receives the mouse in a scrolling list,
        // and carries both the local and the global position, as a real right-click would.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, w.list()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(w.list()->viewport(), &event);
        QCOMPARE(items, (QStringList{"&About upormiva...", "&Import from FileZilla..."}));
    } else {
        QTest::keyClick(w.list(), Qt::Key_F1);
    }
    QVERIFY(*shown);
    QCOMPARE(caption, QStringLiteral("About upormiva"));
    QCOMPARE(version, QStringLiteral("upormiva Version 1.0"));
    QCOMPARE(list, QStringLiteral("Site list: ") + QString::fromStdString(w.listPath.string()));
    QVERIFY(hasIcon);
    QVERIFY(w.dlg->isVisible());
}

void MainWindowTest::cancelAfterVerifyLeavesTheRecordUnchanged()
{
    FtpServer server;
    writeFile(server.home() / "album" / "version.txt", "1.3.77\r\n");
    std::string file = siteSection(1, "Album", "127.0.0.1", server.port(), "album");
    // Same replacement as in ftpSection: the site gets a login that the test server accepts, and
    // the password is read from the file, which the check after opening confirms.
    file.replace(file.find("User=user"), 9, "User=" + server.user() + "\r\nPassword=" + server.password());
    MainWindow w(0, file);
    QCOMPARE(w.dlg->sites().GetSite(0)->m_strPassword, server.password());

    clickRow(w.list(), 0);
    auto edited = whenModal("CSiteDlg", [](QWidget* editor) {
        editor->findChild<QLineEdit*>("nameEdit")->setText(QStringLiteral("Changed"));
        // "/album" differs from the stored "album" as text, so if Verify or Cancel let the
        // editor's fields slip into the record, the path would show it as well as the name.
        editor->findChild<QLineEdit*>("pathEdit")->setText(QStringLiteral("/album"));
        QTest::mouseClick(editor->findChild<QPushButton*>("verifyButton"), Qt::LeftButton);
        QTest::mouseClick(editor->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    });
    w.click("editButton");
    QVERIFY(*edited);
    QCOMPARE(w.boxes.texts(), QStringList{"Verification succeeded. Ormiva version is 1.3.77"});
    const CSiteInfo* site = w.dlg->sites().GetSite(0);
    QCOMPARE(site->m_strName, std::string("Album"));
    QCOMPARE(site->m_strPath, std::string("album"));
    QCOMPARE(w.rows(), QStringList{"Album"});
}

void MainWindowTest::unreadPasswordsAreSaidOnceAndShownAsNotLoaded()
{
    TempDir bus;
    // The address is changed before the keychain store is made. In reverse order of declaration,
    // the window goes first at the end of the test, then the store, then the address is restored,
    // and the folder is removed last.
    const auto restore = busGone(bus.path());
    KeychainSecretStore keychain;
    const std::string inStore = siteSection(1, "In the store", "ftp1.example", 21, "/");
    std::string inFile = siteSection(2, "In the file", "ftp2.example", 21, "/");
    // A replace of length 0 is an insertion: the password goes between User and Path, where the
    // saved file must have it again at the end of the test.
    inFile.replace(inFile.find("Path="), 0, "Password=from-file\r\n");
    MainWindow w(0, inStore + inFile, &keychain);

    // The box arrives from the event loop after the window is shown, so the count has to be waited
    // for and can't be compared at once.
    QTRY_COMPARE(w.boxes.boxes.size(), std::size_t(1));
    const RecordingMessageBoxes::Box said = w.boxes.boxes.front();
    QCOMPARE(said.kind, RecordingMessageBoxes::Box::Error);
    QCOMPARE(said.owner, w.dlg.get());
    const QString start = QStringLiteral("The site passwords could not be read from the secret store. Error: ");
    const QString end = QStringLiteral("\n\nUnlock the keyring, or start upormiva in a session that has one. Until then the "
                                       "passwords show as not loaded, and closing the window keeps them where they are.");
    QVERIFY2(said.text.startsWith(start) && said.text.endsWith(end), qPrintable(said.text));
    // The text must be longer than its fixed beginning and end together. The store's message
    // between them depends on the system, so only its presence is checked and not its wording.
    QVERIFY2(said.text.size() > start.size() + end.size(), "the store's own error is in the box");

    struct Shown
    {
        QString text, placeholder;
    };
    // Opens the editor on a row, notes what the password field shows, sets the path and presses
    // OK. It returns both text and placeholder, because an unread password has empty text just as
    // a site without one does, and only the placeholder tells them apart.
    const auto editRow = [&](int row, const QString& path) {
        Shown shown;
        clickRow(w.list(), row);
        auto edited = whenModal("CSiteDlg", [&](QWidget* editor) {
            auto* password = editor->findChild<QLineEdit*>("passwordEdit");
            shown = {password->text(), password->placeholderText()};
            editor->findChild<QLineEdit*>("pathEdit")->setText(path);
            QTest::mouseClick(editor->findChild<QPushButton*>("okButton"), Qt::LeftButton);
        });
        w.click("editButton");
        // QVERIFY contains a plain return, which does not compile in a lambda that returns a
        // Shown. Wrapped in a lambda of its own it can still record the failure.
        [&] { QVERIFY(*edited); }();
        return shown;
    };
    // The edit matters: pressing OK on an editor with an empty password field must not turn "not
    // loaded" into "no password" when the list is saved.
    const Shown stored = editRow(0, "/edited");
    QCOMPARE(stored.text, QString());
    QCOMPARE(stored.placeholder, QStringLiteral("Not loaded: the secret store could not be read"));
    const Shown fromFile = editRow(1, "/");
    QCOMPARE(fromFile.text, QStringLiteral("from-file"));
    QCOMPARE(fromFile.placeholder, QString());

    w.click("closeButton");
    QCOMPARE(w.boxes.boxes.size(), std::size_t(1)); // said once; nothing was lost, so closing asks nothing
    // The first section has its new path and still no Password key, and the second keeps its
    // password in the file. With the store out of reach, neither password is moved or dropped.
    QCOMPARE(readFile(w.listPath), siteSection(1, "In the store", "ftp1.example", 21, "/edited") + inFile);
}

void MainWindowTest::aNewPasswordTheStoreRefusesIsAskedAboutAtClose()
{
    TempDir bus;
    const auto restore = busGone(bus.path());
    KeychainSecretStore keychain;
    MainWindow w(0, {}, &keychain);
    auto added = whenModal("CSiteDlg", [](QWidget* editor) {
        editor->findChild<QLineEdit*>("nameEdit")->setText(QStringLiteral("New site"));
        editor->findChild<QLineEdit*>("passwordEdit")->setText(QStringLiteral("typed-canary"));
        QTest::mouseClick(editor->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    });
    w.click("addButton");
    QVERIFY(*added);
    // Starts as true so that the check below passes only if the Retry box really came up and found
    // no file. Had it started as false, a box that never appeared would look like success.
    bool listThereWhenAsked = true;
    w.boxes.onBox = [&](const RecordingMessageBoxes::Box& box) {
        if (box.kind == RecordingMessageBoxes::Box::Retry)
            listThereWhenAsked = std::filesystem::exists(w.listPath);
    };

    w.click("closeButton"); // Retry/Cancel is answered Cancel

    // The order is the point: the question about the store comes first, before anything is
    // written, and the message about what was left out comes after the list has been saved.
    QCOMPARE(w.boxes.boxes.size(), std::size_t(2));
    QCOMPARE(w.boxes.boxes[0].kind, RecordingMessageBoxes::Box::Retry);
    QCOMPARE(w.boxes.boxes[0].owner, w.dlg.get());
    QVERIFY2(w.boxes.boxes[0].text.startsWith(
                 QStringLiteral("The password of the site \"New site\" could not be stored in the secret store. Error: ")),
             qPrintable(w.boxes.boxes[0].text));
    QVERIFY(!listThereWhenAsked);
    QCOMPARE(w.boxes.boxes[1].kind, RecordingMessageBoxes::Box::Error);
    QCOMPARE(w.boxes.boxes[1].text, QStringLiteral("The site list was saved without the new password of the site \"New site\"."));
    const std::string saved = readFile(w.listPath);
    QVERIFY2(saved.find("Name=New site\r\n") != std::string::npos, saved.c_str());
    // A password the store refuses must not fall back into the list file. The site itself is
    // saved, so only the password has to be entered again.
    QCOMPARE(saved.find("typed-canary"), std::string::npos);
    QVERIFY(!w.dlg->isVisible());
}

void MainWindowTest::fieldBytesThatAreNoTextSurviveAnEdit_data()
{
    QTest::addColumn<QString>("edit");  // the editor's field that holds the bytes
    QTest::addColumn<QString>("key");   // its key in the site list file
    QTest::addColumn<int>("field");     // its index in kTextFields
    QTest::newRow("name") << "nameEdit" << "Name" << 0;
    QTest::newRow("server") << "serverEdit" << "Server" << 1;
    QTest::newRow("user") << "userEdit" << "User" << 2;
    QTest::newRow("password") << "passwordEdit" << "Password" << 3;
    QTest::newRow("path") << "pathEdit" << "Path" << 4;
}

void MainWindowTest::fieldBytesThatAreNoTextSurviveAnEdit()
{
    QFETCH(QString, edit);
    QFETCH(QString, key);
    QFETCH(int, field);
    // A test column can hold a plain index more easily than a pointer to a member, so the rows
    // give a position in this table. Its order must match the field numbers in the _data function.
    static std::string CSiteInfo::*const kTextFields[] = {&CSiteInfo::m_strName, &CSiteInfo::m_strServer,
                                                          &CSiteInfo::m_strUser, &CSiteInfo::m_strPassword,
                                                          &CSiteInfo::m_strPath};
    std::string CSiteInfo::*const member = kTextFields[field];
    // An \xe9 followed by a space can't be valid UTF-8, and \xff and \xfe never occur in it. A
    // conversion to QString and back would change these bytes. The space and the minus sign also
    // end the hex escapes, which otherwise would take in a following hex digit.
    const std::string bytes = "caf\xe9 \xff\xfe\x80-1";  // Latin-1, not UTF-8
    std::string file = "[Site1]\r\nName=n\r\nServer=s\r\nPassword=p\r\nUser=u\r\nPath=/\r\n";
    // Finds the value's first character. For Name the key starts at 9, after "[Site1]" and its
    // line end, so at is 9 + 4 + 1 = 14. The value ends at the next CRLF, at 15, and the single
    // character "n" is replaced by the bytes.
    const auto at = file.find(key.toStdString() + "=") + static_cast<std::size_t>(key.size()) + 1;
    file.replace(at, file.find("\r\n", at) - at, bytes);
    MainWindow w(0, file);
    QCOMPARE(w.dlg->sites().GetSite(0)->*member, bytes);

    // Edited elsewhere, the field keeps its bytes, through the editor and the save.
    const auto editWith = [&](const std::function<void(QWidget*)>& change) {
        clickRow(w.list(), 0);
        auto edited = whenModal("CSiteDlg", [&](QWidget* editor) {
            change(editor);
            QTest::mouseClick(editor->findChild<QPushButton*>("okButton"), Qt::LeftButton);
        });
        w.click("editButton");
        return *edited;
    };
    // Changes only the port, so all five text fields pass through the editor unchanged while the
    // record is still rewritten on OK.
    QVERIFY(editWith([](QWidget* editor) { editor->findChild<QLineEdit*>("portEdit")->setText(QStringLiteral("2121")); }));
    QCOMPARE(w.dlg->sites().GetSite(0)->*member, bytes);
    QCOMPARE(w.dlg->sites().GetSite(0)->m_nPort, 2121);
    w.click("closeButton");
    {
        // Reads the saved list with a second site array and no window. It uses the same store and
        // the same path, which matters for the password row, whose bytes may have gone to the
        // store at Close.
        MessageBoxSavePrompt prompt(w.boxes, nullptr);
        CSiteArray reread(w.store, prompt, w.listPath.string());
        reread.LoadSites();
        QCOMPARE(reread.GetSite(0)->*member, bytes);
    }

    // Changed in the editor, it holds what was typed.
    w.open();
    QVERIFY(editWith([&](QWidget* editor) {
        auto* line = editor->findChild<QLineEdit*>(edit);
        line->setText(line->text() + QStringLiteral("!"));
    }));
    // Once the user edits the field, the record holds the shown text converted back. The expected
    // value therefore makes the same trip through toQt and fromQt and is not simply the old bytes
    // with "!" added.
    QCOMPARE(w.dlg->sites().GetSite(0)->*member, fromQt(toQt(bytes) + QStringLiteral("!")));
}

// Protocol, Encryption and what the site trusts go from the editor into the list and back, byte
// for byte: each key only where it says more than its default, so an old list stays as it was.
void MainWindowTest::choicesAndTrustRoundTripThroughTheList_data()
{
    QTest::addColumn<QString>("before"); // the list file; empty: none, and the site is added
    QTest::addColumn<EditorSteps>("steps");
    QTest::addColumn<QString>("after");
    const std::string old = siteSection(1, "Album", "ftp.album.example", 21, "/www");
    // Adds keys at the end of a section, in front of its closing blank line. It takes the section
    // by value, so old stays the same for every row.
    const auto with = [](std::string section, const std::string& keys) {
        return QString::fromStdString(section.insert(section.size() - 2, keys));
    };
    // Here %1 is the port and %2 the additional keys, each with its own line end. The blank line
    // that closes the section is already in the text.
    const std::string added = "[Site1]\r\nName=New\r\nServer=" UPORMIVA_DEFAULT_SERVER "\r\nPort=%1\r\nPassive=1\r\n"
                              "User=anonymous\r\nPath=public_html\r\n%2\r\n";
    const auto named = [](QWidget* editor) { type(editor, "nameEdit", QStringLiteral("New")); };

    QTest::newRow("an old site edited keeps its form")
        << QString::fromStdString(old) << EditorSteps([](QWidget* e) { type(e, "pathEdit", QStringLiteral("/new")); })
        << QString::fromStdString(siteSection(1, "Album", "ftp.album.example", 21, "/new"));
    QTest::newRow("a new site: TLS when the server offers it")
        << QString() << EditorSteps(named)
        << QString::fromStdString(added).arg(QStringLiteral("21"), QStringLiteral("Encryption=explicit-if-available\r\n"));
    // Choosing sftp moves the proposed port from 21 to 22. The encryption setting of a new site is
    // still written, although the row expects Protocol=sftp beside it.
    QTest::newRow("a new SFTP site")
        << QString() << EditorSteps([named](QWidget* e) { named(e); chooseIn(e, "protocolCombo", QStringLiteral("sftp")); })
        << QString::fromStdString(added).arg(QStringLiteral("22"),
                                             QStringLiteral("Protocol=sftp\r\nEncryption=explicit-if-available\r\n"));
    // "none" is what a section without an Encryption key already means, so choosing it must not
    // add a key; the file stays identical.
    QTest::newRow("an old site given plain FTP says nothing more")
        << QString::fromStdString(old)
        << EditorSteps([](QWidget* e) { chooseIn(e, "encryptionCombo", QStringLiteral("none")); })
        << QString::fromStdString(old);
    QTest::newRow("an old site given TLS") << QString::fromStdString(old)
                                           << EditorSteps([](QWidget* e) { chooseIn(e, "encryptionCombo", QStringLiteral("explicit")); })
                                           << with(old, "Encryption=explicit\r\n");
    QTest::newRow("trust kept by an edit")
        << with(old, "Encryption=implicit\r\nTlsPin=sha256//pinned=\r\n")
        << EditorSteps([](QWidget* e) { type(e, "nameEdit", QStringLiteral("Renamed")); })
        << with(siteSection(1, "Renamed", "ftp.album.example", 21, "/www"), "Encryption=implicit\r\nTlsPin=sha256//pinned=\r\n");
    // A host key vouches for one server, so it has to go when the server changes. The protocol is
    // a choice of the user and stays, as does the port.
    QTest::newRow("trust dropped with the server")
        << with(old, "Protocol=sftp\r\nHostKey=SHA256:known\r\n")
        << EditorSteps([](QWidget* e) { type(e, "serverEdit", QStringLiteral("sftp.other.example")); })
        << with(siteSection(1, "Album", "sftp.other.example", 21, "/www"), "Protocol=sftp\r\n");
}

void MainWindowTest::choicesAndTrustRoundTripThroughTheList()
{
    QFETCH(QString, before);
    QFETCH(EditorSteps, steps);
    QFETCH(QString, after);
    MainWindow w(0, before.toStdString());
    auto edited = whenModal("CSiteDlg", [&](QWidget* editor) {
        steps(editor);
        QTest::mouseClick(editor->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    });
    // An empty "before" means that no file was written, so there is no row to edit and the steps
    // run in an editor opened by Add.
    if (before.isEmpty()) {
        w.click("addButton");
    } else {
        clickRow(w.list(), 0);
        w.click("editButton");
    }
    QVERIFY(*edited);
    w.click("closeButton");
    QCOMPARE(QString::fromStdString(readFile(w.listPath)), after);

    // Read again and left as it was, the list is written with the same bytes.
    w.open();
    // Only presses OK. The second save must produce the same bytes, which rules out keys that
    // grow, vanish or change places each time a list is read and written.
    auto untouched = whenModal("CSiteDlg", [](QWidget* editor) {
        QTest::mouseClick(editor->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    });
    clickRow(w.list(), 0);
    w.click("editButton");
    QVERIFY(*untouched);
    w.click("closeButton");
    QCOMPARE(QString::fromStdString(readFile(w.listPath)), after);
}

// The progress window borrows the main window's records: a host key trusted during an update
// lands in the record, and Close saves it with the list.
void MainWindowTest::aTrustGivenDuringAnUpdateIsSavedAtClose()
{
    std::string skipReason;
    const auto sshd = SshdPeer::start(skipReason);
    // Without a usable SSH server the test is skipped with the reason given by start(), and does
    // not count as failed.
    if (!sshd)
        QSKIP(skipReason.c_str());
    HttpServer http;
    publishRelease(http.root() / "ormiva", "1.3.200", {{"index.php", "<?php echo 'album'; ?>\n"}});
    // The installed version is lower than the published 1.3.200, so the run has something to do
    // even in the mode that updates old versions only.
    sshd->put("album/version.txt", "1.3.100");
    std::string section = siteSection(1, "Album", "127.0.0.1", sshd->port(), "album");
    section.replace(section.find("User=user"), 9, "User=" + sshd->user());
    section.insert(section.size() - 2, "Protocol=sftp\r\n");
    MainWindow w(0, section);
    std::string error;
    // The store's key includes the list's path, which is known only once the fixture has made its
    // folder. The password is therefore written after the first window exists, and a second window
    // is opened to pick it up.
    w.store.write(w.listPath.string(), "Site1", "label", sshd->password(), error);
    w.dlg.reset();
    w.releaseUrl = http.url("/ormiva");
    w.open();
    // Lets a box that is still waiting in the event loop arrive now, so that clearing the boxes
    // removes it too and the count after the update starts from zero.
    QCoreApplication::processEvents();
    w.boxes.boxes.clear(); // the first window had found no password for the site
    // Answers the one question about the unknown host key with Yes. Without it the run would not
    // have the consent that the saved HostKey line depends on.
    w.boxes.yesNoAnswers = {true};

    clickRow(w.list(), 0);
    QVERIFY(updateAndClose(w));
    QCOMPARE(w.boxes.boxes.size(), std::size_t(2));
    QCOMPARE(w.boxes.boxes[0].kind, RecordingMessageBoxes::Box::YesNo);
    QCOMPARE(w.boxes.texts().back(),
             QStringLiteral("Operation completed successfully\n\nSummary: 1 updated, 0 up to date, 0 failed, 0 not tried."));
    QCOMPARE(readFile(sshd->home() / "album" / "version.txt"), std::string("1.3.200"));
    QCOMPARE(readFile(w.listPath), section); // written only at Close

    w.click("closeButton");
    std::string trusted = section;
    // The fingerprint comes from the running server and is the only difference allowed: everything
    // else in the section must be as it was before the update.
    trusted.insert(trusted.size() - 2, "HostKey=" + sshd->hostKeyFingerprint() + "\r\n");
    QCOMPARE(readFile(w.listPath), trusted);
}

// An update of one site of an SFTP server: its one question names the list's other site of that
// server and port, not the one of another port, and Close saves the host key for both.
void MainWindowTest::aTrustGivenDuringAnUpdateServesTheHostsOtherSites()
{
    std::string skipReason;
    const auto sshd = SshdPeer::start(skipReason);
    if (!sshd)
        QSKIP(skipReason.c_str());
    HttpServer http;
    publishRelease(http.root() / "ormiva", "1.3.200", {{"index.php", "<?php echo 'album'; ?>\n"}});
    sshd->put("album/version.txt", "1.3.100");
    const auto section = [&](int n, const std::string& name, int port) {
        std::string text = siteSection(n, name, "127.0.0.1", port, "album");
        text.replace(text.find("User=user"), 9, "User=" + sshd->user());
        text.insert(text.size() - 2, "Protocol=sftp\r\n");
        return text;
    };
    // The first two sites share server and port, and the third differs only in its port. A trust
    // that looked at the server name alone would wrongly take in the third.
    const std::string sections[] = {section(1, "Album", sshd->port()), section(2, "Club", sshd->port()),
                                    section(3, "Other port", sshd->port() + 1)};
    MainWindow w(0, sections[0] + sections[1] + sections[2]);
    std::string error;
    w.store.write(w.listPath.string(), "Site1", "label", sshd->password(), error);
    w.dlg.reset();
    w.releaseUrl = http.url("/ormiva");
    w.open();
    QCoreApplication::processEvents();
    w.boxes.boxes.clear(); // the first window had found no password for the sites
    w.boxes.yesNoAnswers = {true};

    clickRow(w.list(), 0);
    QVERIFY(updateAndClose(w));
    QCOMPARE(w.boxes.boxes.size(), std::size_t(2));
    QCOMPARE(w.boxes.boxes[0].kind, RecordingMessageBoxes::Box::YesNo);
    QVERIFY2(w.boxes.boxes[0].text.contains(QStringLiteral("\n\nTrust this host key for the site \"Album\" and for the "
                                                           "other sites of this server and port, \"Club\"? ")),
             qPrintable(w.boxes.boxes[0].text));
    QCOMPARE(w.boxes.texts().back(),
             QStringLiteral("Operation completed successfully\n\nSummary: 1 updated, 0 up to date, 0 failed, 0 not tried."));
    QCOMPARE(readFile(sshd->home() / "album" / "version.txt"), std::string("1.3.200"));

    w.click("closeButton");
    std::string trusted;
    for (const std::string& each : sections) {
        trusted += each;
        // Compares addresses, which works because each is a reference into the array. The key is
        // inserted at the end of the section just appended, so the first two get it and the third
        // stays as written.
        if (&each != &sections[2])
            trusted.insert(trusted.size() - 2, "HostKey=" + sshd->hostKeyFingerprint() + "\r\n");
    }
    QCOMPARE(readFile(w.listPath), trusted);
}

// A password the secret store could not give is never tried as an empty one: the editor's Verify
// and an Update both say why, and no login reaches the server.
void MainWindowTest::aPasswordNotLoadedIsNeverTriedEmpty()
{
    TempDir bus;
    const auto restore = busGone(bus.path());
    KeychainSecretStore keychain;
    FtpServer::Options logged;
    // The server's log is needed at the end: only there can be seen that no login was attempted,
    // since a refused login would also leave the version file unchanged.
    logged.protocolLog = true;
    FtpServer ftp(logged);
    writeFile(ftp.home() / "album" / "version.txt", "1.3.100");
    HttpServer http;
    publishRelease(http.root() / "ormiva", "1.3.200", {{"index.php", "<?php echo 'album'; ?>\n"}});
    MainWindow w(0, siteSection(1, "Album", "127.0.0.1", ftp.port(), "album"), &keychain);
    QTRY_COMPARE(w.boxes.boxes.size(), std::size_t(1)); // said once at load
    // The first window has said its piece about the store. It is replaced by one that knows the
    // release address, and the boxes are cleared so that the next window's notice is again number
    // one.
    w.dlg.reset();
    w.boxes.boxes.clear();
    w.releaseUrl = http.url("/ormiva");
    w.open();
    QTRY_COMPARE(w.boxes.boxes.size(), std::size_t(1));
    const QString refusal = QStringLiteral("The password of the site 'Album' could not be read from the secret store: ");

    clickRow(w.list(), 0);
    auto verified = whenModal("CSiteDlg", [](QWidget* editor) {
        QTest::mouseClick(editor->findChild<QPushButton*>("verifyButton"), Qt::LeftButton);
        QTest::mouseClick(editor->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    });
    w.click("editButton");
    QVERIFY(*verified);
    // The boxes are counted as they come: the first from loading, the second from Verify, the
    // third from Update. Each attempt explains itself, while the notice at loading is not
    // repeated.
    QCOMPARE(w.boxes.boxes.size(), std::size_t(2));
    QCOMPARE(w.boxes.boxes[1].kind, RecordingMessageBoxes::Box::Error);
    QVERIFY2(w.boxes.boxes[1].text.startsWith(refusal), qPrintable(w.boxes.boxes[1].text));

    QVERIFY(updateAndClose(w));
    QCOMPARE(w.boxes.boxes.size(), std::size_t(3));
    QCOMPARE(w.boxes.boxes[2].kind, RecordingMessageBoxes::Box::Error);
    QVERIFY2(w.boxes.boxes[2].text.startsWith(QStringLiteral("Error: ") + refusal), qPrintable(w.boxes.boxes[2].text));
    QCOMPARE(readFile(ftp.home() / "album" / "version.txt"), std::string("1.3.100"));
    // The user name is the first thing an FTP login sends, so if it is missing from the log no
    // password, empty or not, was tried.
    QVERIFY2(readFile(ftp.logPath()).find("<- USER") == std::string::npos, "a login reached the server");
}

void MainWindowTest::theListShowsServerVersionAndState()
{
    MainWindow w(3);
    QCOMPARE(w.list()->headerItem()->text(0), QStringLiteral("Name"));
    QCOMPARE(w.list()->headerItem()->text(1), QStringLiteral("Server"));
    QCOMPARE(w.list()->headerItem()->text(2), QStringLiteral("Installed version"));
    QCOMPARE(w.list()->headerItem()->text(3), QStringLiteral("State"));
    QCOMPARE(columns(w.list()), (QList<QStringList>{{"Alpha", "ftp1.example", "", "not checked"},
                                                    {"Beta", "ftp2.example", "", "not checked"},
                                                    {"Gamma", "ftp3.example", "", "not checked"}}));
    // A new site comes in not checked; an edit of its server shows the new one.
    clickRow(w.list(), 1);
    auto edited = whenModal("CSiteDlg", [](QWidget* editor) {
        // The server is also a column of the list, so an edit has to refresh more than the name.
        // The state stays "not checked", as nothing is known about the new server.
        type(editor, "serverEdit", QStringLiteral("ftp.moved.example"));
        QTest::mouseClick(editor->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    });
    w.click("editButton");
    QVERIFY(*edited);
    QCOMPARE(columns(w.list())[1], (QStringList{"Beta", "ftp.moved.example", "", "not checked"}));
}

// Check reads every site's version.txt when none is selected, the selected ones otherwise, on a
// thread of its own: the window takes events meanwhile, and the answers land in the columns.
void MainWindowTest::checkFillsTheColumnsInTheBackground()
{
    FtpServer ftp;
    writeFile(ftp.home() / "current" / "version.txt", "1.3.200\r\n");
    writeFile(ftp.home() / "old" / "version.txt", "1.3.100\r\n");
    HttpServer http;
    publishRelease(http.root() / "ormiva", "1.3.200", {{"index.php", "<?php echo 'album'; ?>\n"}});
    const std::string file = ftpSection(1, "Current", ftp, ftp.port(), "current") + ftpSection(2, "Old", ftp, ftp.port(), "old")
        + ftpSection(3, "Missing", ftp, ftp.port(), "missing");
    MainWindow w(0, file);
    w.dlg.reset();
    w.releaseUrl = http.url("/ormiva");
    w.open();

    int turnsWhileChecking = 0;
    // While the check runs, each turn of the event loop is counted. Before it has begun the
    // callback asks to be called again, because the count is still 0; after it has ended the count
    // is above 0 and the callback stops.
    everyTurn(w.dlg.get(), [&] {
        if (!w.dlg->checking())
            return turnsWhileChecking == 0;
        ++turnsWhileChecking;
        return true;
    });
    w.click("checkButton");
    // These are compared directly after the click, before the event loop has run, so the buttons
    // must be disabled and the rows marked by the click itself and not by the first answer.
    QVERIFY(w.dlg->checking());
    QVERIFY(!w.button("checkButton")->isEnabled());
    QVERIFY(!w.button("updateButton")->isEnabled());
    QCOMPARE(w.list()->item(0)->text(3), QStringLiteral("checking..."));
    QTRY_VERIFY_WITH_TIMEOUT(!w.dlg->checking(), 30000);
    QVERIFY2(turnsWhileChecking > 0, "the window took no events during the check");
    QCOMPARE(columns(w.list()), (QList<QStringList>{{"Current", at(ftp.port()), "1.3.200", "up to date"},
                                                    {"Old", at(ftp.port()), "1.3.100", "needs update"},
                                                    {"Missing", at(ftp.port()), "", "failed"}}));
    // The reason is given twice, in its own column and as a tooltip on the state, and both must
    // begin with the same text. Only the beginning is compared, as the rest comes from the server.
    QVERIFY2(w.list()->item(2)->text(SiteList::ReasonColumn).startsWith(QStringLiteral("Error: Unable to set FTP directory to missing")),
             qPrintable(w.list()->item(2)->text(SiteList::ReasonColumn)));
    QVERIFY2(w.list()->item(2)->toolTip(3).startsWith(QStringLiteral("Error: Unable to set FTP directory to missing")),
             qPrintable(w.list()->item(2)->toolTip(3)));
    QVERIFY(w.boxes.boxes.empty()); // a check in the background shows no boxes
    QVERIFY(w.button("checkButton")->isEnabled());

    // The selected site alone: the others keep what the first check found.
    writeFile(ftp.home() / "old" / "version.txt", "1.3.200\r\n");
    // Makes the server disagree with the list. Row 0 must go on showing 1.3.200, which proves that
    // a site outside the selection isn't read again.
    writeFile(ftp.home() / "current" / "version.txt", "1.3.150\r\n");
    clickRow(w.list(), 1);
    w.click("checkButton");
    QCOMPARE(w.list()->item(0)->text(3), QStringLiteral("up to date"));
    // Both conditions are needed: the rows must have left "checking..." and the check must be over
    // before the columns are compared.
    QTRY_VERIFY_WITH_TIMEOUT(checkEnded(w.list()) && !w.dlg->checking(), 30000);
    QCOMPARE(columns(w.list()), (QList<QStringList>{{"Current", at(ftp.port()), "1.3.200", "up to date"},
                                                    {"Old", at(ftp.port()), "1.3.200", "up to date"},
                                                    {"Missing", at(ftp.port()), "", "failed"}}));
    QCOMPARE(w.dlg->sites().GetSite(1)->m_strPath, std::string("old")); // the records are untouched
}

// A site whose server never answers holds a check; closing the window then ends the check and
// closes it, with the list saved, within the wait's own bounds.
void MainWindowTest::closingDuringACheckEndsItAndCloses()
{
    SilentListener silent;
    FtpServer ftp;
    HttpServer http;
    publishRelease(http.root() / "ormiva", "1.3.200", {{"index.php", "<?php echo 'album'; ?>\n"}});
    // The login comes from the FTP server but the port from the silent one, so the site looks
    // complete and yet its connection gets no answer.
    MainWindow w(0, ftpSection(1, "Silent", ftp, silent.port(), "album"));
    w.dlg.reset();
    w.releaseUrl = http.url("/ormiva");
    w.open();
    w.click("checkButton");
    QVERIFY(w.dlg->checking());
    QTest::qWait(300); // the check is waiting for the server now
    QVERIFY(w.dlg->checking());
    w.dlg->close();
    // Closing may have to wait for the check to stop, so the window need not be gone when close()
    // returns. The limit of 10 seconds keeps a check that can't be ended from holding up the
    // tests.
    QTRY_VERIFY_WITH_TIMEOUT(!w.dlg->isVisible(), 10000);
    QVERIFY(!w.dlg->checking());
    QCOMPARE(w.dlg->result(), int(QDialog::Rejected));
    QVERIFY(readFile(w.listPath).find("Name=Silent") != std::string::npos);
    // No override cursor may be left after the window has gone, since it would apply to the whole
    // application and to every test that follows.
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

// No release server: nothing can be judged, the rows say so and one box says why.
void MainWindowTest::aCheckWithoutTheLatestReleaseSaysSo()
{
    MainWindow w(2);
    w.click("checkButton");
    QTRY_VERIFY_WITH_TIMEOUT(!w.dlg->checking(), 30000);
    // The rows return to "not checked" and not to "failed", because nothing was found out about
    // the sites themselves. One box speaks for all of them.
    QCOMPARE(columns(w.list()), (QList<QStringList>{{"Alpha", "ftp1.example", "", "not checked"},
                                                    {"Beta", "ftp2.example", "", "not checked"}}));
    QCOMPARE(w.boxes.boxes.size(), std::size_t(1));
    QCOMPARE(w.boxes.boxes[0].kind, RecordingMessageBoxes::Box::Error);
    QCOMPARE(w.boxes.boxes[0].owner, w.dlg.get());
    QVERIFY2(w.boxes.boxes[0].text.startsWith(
                 QStringLiteral("The sites could not be checked: the latest release is not known.\n\nError: ")),
             qPrintable(w.boxes.boxes[0].text));
}

// The list may change while a check runs: its answers land only on the rows they were asked for,
// never on a site that took a removed one's place or one whose server was changed meanwhile.
void MainWindowTest::aSiteRemovedOrEditedDuringACheckGetsNoStaleAnswer()
{
    SilentListener silent;
    FtpServer ftp;
    writeFile(ftp.home() / "one" / "version.txt", "1.3.200\r\n");
    writeFile(ftp.home() / "two" / "version.txt", "1.3.100\r\n");
    HttpServer http;
    publishRelease(http.root() / "ormiva", "1.3.200", {{"index.php", "<?php echo 'album'; ?>\n"}});
    // Silent comes last, so the two sites before it can be answered while it keeps the check
    // running long enough for the list to be changed.
    MainWindow w(0, ftpSection(1, "One", ftp, ftp.port(), "one") + ftpSection(2, "Two", ftp, ftp.port(), "two")
                        + ftpSection(3, "Silent", ftp, silent.port(), "album"));
    w.dlg.reset();
    w.releaseUrl = http.url("/ormiva");
    w.open();
    w.click("checkButton");
    QTest::qWait(500); // One and Two are checked by now; the check waits for Silent
    QVERIFY(w.dlg->checking());

    // Removing One moves every later site up a row, and the site added next fills the list up to
    // three again. An answer matched by row number alone would now land on the wrong site.
    clickRow(w.list(), 0);
    w.click("removeButton");
    auto added = whenModal("CSiteDlg", [](QWidget* editor) {
        type(editor, "nameEdit", QStringLiteral("Added"));
        QTest::mouseClick(editor->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    });
    w.click("addButton");
    QVERIFY(*added);
    clickRow(w.list(), 0);
    auto edited = whenModal("CSiteDlg", [](QWidget* editor) {
        // Row 0 is Two by now. Its version was read from the old folder, so with the path changed
        // that result no longer holds and the row must return to "not checked".
        type(editor, "pathEdit", QStringLiteral("elsewhere"));
        QTest::mouseClick(editor->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    });
    w.click("editButton");
    QVERIFY(*edited);

    w.dlg->close(); // ends the check
    QTRY_VERIFY_WITH_TIMEOUT(!w.dlg->isVisible(), 10000);
    QCOMPARE(columns(w.list()), (QList<QStringList>{{"Two", at(ftp.port()), "", "not checked"},
                                                    {"Silent", at(silent.port()), "", "not checked"},
                                                    {"Added", UPORMIVA_DEFAULT_SERVER, "", "not checked"}}));
}

void MainWindowTest::keepGoingReachesTheRunAndTheUnfinishedAreSelected_data()
{
    QTest::addColumn<bool>("keepGoing");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("summary");
    // The numbers of a row must agree with each other. In the second one, four sites start
    // together and the first fails: 3 updated + 1 failed + 2 not tried makes 6, and the selection
    // {0, 4, 5} is the failed site and the two not tried.
    QTest::addColumn<QStringList>("rows"); // the progress window's states
    QTest::newRow("keep going") << true << QList<int>{0} << "Summary: 5 updated, 0 up to date, 1 failed, 0 not tried."
                                << QStringList{"failed", "done", "done", "done", "done", "done"};
    // The window runs four sites at once: those already going when the first fails finish.
    QTest::newRow("the first failure ends the run") << false << QList<int>{0, 4, 5}
                                                    << "Summary: 3 updated, 0 up to date, 1 failed, 2 not tried."
                                                    << QStringList{"failed", "done", "done", "done", "not tried",
                                                                   "not tried"};
}

// The first site fails at its folder; with Keep going the run goes on to every other and updates
// it, without it the sites not yet started when it failed are not tried. Afterwards the sites that failed or were not tried are the selected ones, and the list
// shows what the run found.
void MainWindowTest::keepGoingReachesTheRunAndTheUnfinishedAreSelected()
{
    QFETCH(bool, keepGoing);
    QFETCH(QList<int>, selected);
    QFETCH(QString, summary);
    QFETCH(QStringList, rows);
    FtpServer ftp;
    const QStringList names{"First", "Second", "Third", "Fourth", "Fifth", "Sixth"};
    // This folder is never created on the server, so the first site fails there while the other
    // five have a version file to update.
    std::string sections = ftpSection(1, "First", ftp, ftp.port(), "missing");
    for (int i = 1; i < names.size(); ++i) {
        const std::string folder = names[i].toLower().toStdString();
        writeFile(ftp.home() / folder / "version.txt", "1.3.100\r\n");
        sections += ftpSection(i + 1, names[i].toStdString(), ftp, ftp.port(), folder);
    }
    // The seventh site isn't selected for the update. It must be neither counted in the summary
    // nor selected afterwards, and its row must stay "not checked".
    sections += ftpSection(7, "Seventh", ftp, ftp.port(), "seventh");
    HttpServer http;
    publishRelease(http.root() / "ormiva", "1.3.200", {{"index.php", "<?php echo 'album'; ?>\n"}});
    MainWindow w(0, sections);
    w.dlg.reset();
    w.releaseUrl = http.url("/ormiva");
    w.open();
    auto* keep = w.dlg->findChild<QCheckBox*>("keepGoingCheck");
    QVERIFY(!keep->isChecked()); // off at every start
    if (keepGoing)
        clickIndicator(keep);
    clickRow(w.list(), 0);
    for (int i = 1; i < names.size(); ++i)
        clickRow(w.list(), i, Qt::ControlModifier);

    QStringList states;
    QString lastLine;
    auto opened = whenModal("CProgressDlg", [&](QWidget* window) {
        auto* progress = static_cast<CProgressDlg*>(window);
        // The table and the log are read when the run finishes, while the window still exists.
        // Closing is started only after that.
        QObject::connect(progress, &CProgressDlg::runFinished, progress, [&, progress] {
            auto* table = progress->findChild<QTreeWidget*>("siteStates");
            for (int i = 0; i < table->topLevelItemCount(); ++i)
                states << table->topLevelItem(i)->text(0) + ": " + table->topLevelItem(i)->text(1);
            // The log ends with a line end, so splitting it leaves an empty last part and the last
            // real line is the one before it: "a\nb\n" gives "b" for -2.
            lastLine = progress->findChild<QPlainTextEdit*>("logEdit")->toPlainText().section(QLatin1Char('\n'), -2, -2);
            closeWhenIdle(progress);
        });
    });
    w.click("updateButton");
    QVERIFY(*opened);
    QStringList expectedStates;
    for (int i = 0; i < names.size(); ++i)
        expectedStates << names[i] + ": " + rows[i];
    QCOMPARE(states, expectedStates);
    QCOMPARE(lastLine, summary);
    // An update writes the version without a line end, while an untouched file keeps its CRLF. The
    // comparison thus also shows that the sixth file wasn't rewritten with its old version.
    QCOMPARE(readFile(ftp.home() / "sixth" / "version.txt"), std::string(keepGoing ? "1.3.200" : "1.3.100\r\n"));
    QCOMPARE(w.selectedRows(), selected);
    QCOMPARE(columns(w.list())[0], (QStringList{"First", at(ftp.port()), "", "failed"}));
    for (int i = 1; i < names.size(); ++i) {
        const bool updated = rows[i] == QStringLiteral("done");
        // A site that was not tried gets no version either, although its file has one on the
        // server: the list shows only what the run has read.
        QCOMPARE(columns(w.list())[i], updated ? (QStringList{names[i], at(ftp.port()), "1.3.200", "up to date"})
                                               : (QStringList{names[i], at(ftp.port()), "", "not checked"}));
    }
    QCOMPARE(columns(w.list())[6], (QStringList{"Seventh", at(ftp.port()), "", "not checked"}));
    // Never in the site list.
    QVERIFY(readFile(w.listPath).find("Keep") == std::string::npos);
}

// Each window opens at the size it had when it last closed, from a settings file of its own
// beside the list's usual place, never in the site list.
void MainWindowTest::everyWindowComesBackWithItsSize()
{
    TempDir config;
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    // Set before any window is built, so that the sizes go to a temporary folder and neither read
    // nor change the user's own settings. The guard restores the old value after the window has
    // been destroyed.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.str()));
    const auto restore = qScopeGuard([before] { qputenv("XDG_CONFIG_HOME", before); });
    MainWindow w(1);
    const std::string listBefore = readFile(w.listPath);

    const QSize first = w.dlg->size();
    const QSize bigger = first + QSize(220, 160);
    w.dlg->resize(bigger);
    // The window system may carry out the new size with a delay, so it is waited for. Closing too
    // early could store the old size.
    QTRY_COMPARE(w.dlg->size(), bigger);
    // The list takes the room.
    QVERIFY(w.list()->height() > first.height() / 3);

    // Notes the size the window opened with, enlarges it and closes it 50 ms later, to give the
    // resize time to take effect. It closes through reject(), so the size must be kept even when
    // the dialog is cancelled.
    const auto resizeAndClose = [](const char* className, QSize by, QSize* was) {
        return whenModal(className, [by, was](QWidget* window) {
            *was = window->size();
            window->resize(window->size() + by);
            QTimer::singleShot(50, window, [window] { static_cast<QDialog*>(window)->reject(); });
        });
    };
    QSize editorWas, editorNow, aboutWas, aboutNow;
    clickRow(w.list(), 0);
    auto edited = resizeAndClose("CSiteDlg", QSize(100, 40), &editorWas);
    w.click("editButton");
    QVERIFY(*edited);
    auto about = resizeAndClose("CAboutDlg", QSize(60, 30), &aboutWas);
    w.dlg->onAbout();
    QVERIFY(*about);
    w.click("closeButton");
    QVERIFY(std::filesystem::exists(config / "upormiva" / "windows.ini"));
    // The sizes must not go into the site list: after closing, its bytes are the same as before
    // the windows were resized.
    QCOMPARE(readFile(w.listPath), listBefore);

    w.open();
    QCOMPARE(w.dlg->size(), bigger);
    auto editorAgain = whenModal("CSiteDlg", [&](QWidget* window) {
        editorNow = window->size();
        static_cast<QDialog*>(window)->reject();
    });
    clickRow(w.list(), 0);
    w.click("editButton");
    QVERIFY(*editorAgain);
    QCOMPARE(editorNow, editorWas + QSize(100, 40));
    auto aboutAgain = whenModal("CAboutDlg", [&](QWidget* window) {
        aboutNow = window->size();
        static_cast<QDialog*>(window)->reject();
    });
    w.dlg->onAbout();
    QVERIFY(*aboutAgain);
    QCOMPARE(aboutNow, aboutWas + QSize(60, 30));

    RecordingMessageBoxes boxes;
    // With no sites to update, the progress window can be opened for its size alone, without a
    // server and without the main window.
    std::vector<CSiteInfo*> none;
    QSize progressBigger;
    {
        // This first window lives in its own block, so it is closed and destroyed before the
        // second is constructed and its size has been stored by then.
        CProgressDlg progress(&none, 0, boxes, "http://127.0.0.1:1/ormiva");
        progressBigger = progress.size() + QSize(150, 120);
        progress.resize(progressBigger);
        progress.show();
        QVERIFY(QTest::qWaitForWindowExposed(&progress));
        progress.hide();
    }
    CProgressDlg progress(&none, 0, boxes, "http://127.0.0.1:1/ormiva");
    // The second window is never shown. Its size must already be right after construction, not
    // only once it appears.
    QCOMPARE(progress.size(), progressBigger);
}

// Provides main() and runs every slot declared in the class. The tests defined below it are
// members declared above and belong to the same source file, so they run like the others.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"

// A hand-written list's mistakes are said once, in one box, with the file and the lines; the
// sites that are read are there as ever.
void MainWindowTest::whatTheListPassesOverIsSaidInOneBox()
{
    // The two mistakes stand on known lines, counted from 1: Passive=yes is the fourth and, after
    // the empty fifth, the section [Family album] is the sixth. Adding a line to this text shifts
    // the numbers expected below.
    const std::string file = "[Site1]\r\nName=Read\r\nServer=ftp1.example\r\nPassive=yes\r\n\r\n[Family album]\r\nServer=x\r\n";
    MainWindow w(0, file);
    QCOMPARE(w.rows(), QStringList{"Read"});
    QTRY_VERIFY(!w.boxes.boxes.empty());
    // The wait above ends with the first box. One more turn of the event loop lets a second one
    // arrive before the texts are copied and counted.
    QTest::qWait(0);
    const auto texts = w.boxes.texts();
    const QString path = QString::fromStdString(w.listPath.string());
    QCOMPARE(texts.size(), 2); // and the one about the site's missing password
    // Picks the box by its words, so the order of the two boxes doesn't matter. If none matches,
    // value(0) gives an empty string, and the check that follows fails with a message where an
    // index would have crashed.
    const QString said = texts.filter(QStringLiteral("not read")).value(0);
    QVERIFY2(said.startsWith(QStringLiteral("Some of the site list was not read:\n\n")), qPrintable(said));
    QVERIFY2(said.contains(path + QStringLiteral(":4: Passive=yes in [Site1] is not a number: it reads as 0")), qPrintable(said));
    QVERIFY2(said.contains(path + QStringLiteral(":6: the section [Family album] is not read")), qPrintable(said));
}

// Passwords belong to the list's path; a copy finds them by the site's name, user and server,
// stores them under its own key at Close and leaves the original's entries alone. A site that
// finds none anywhere is marked and named once.
void MainWindowTest::aCopiedListFindsItsPasswordsAndNamesTheSitesWithoutOnce()
{
    const std::string file = siteSection(1, "Album", "ftp1.example", 21, "/") + siteSection(2, "New", "ftp2.example", 21, "/");
    MainWindow w(0);
    std::string error;
    // An entry under another list's path, as if this list had been copied from there. The label
    // names the site, the user and the server, and is what the copy can be matched by, as the path
    // differs.
    w.store.write("/elsewhere/upormiva.ini", "Site1", "upormiva: Album (user@ftp1.example)", "found-it", error);
    writeFile(w.listPath, file);
    // Written by hand here, the file needs the same narrow permissions that the fixture sets;
    // otherwise a warning about them would join the single box expected below.
    std::filesystem::permissions(w.listPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    w.dlg.reset();
    w.open();

    QCOMPARE(w.dlg->sites().GetSite(0)->m_strPassword, std::string("found-it"));
    QCOMPARE(w.dlg->sites().GetSite(1)->m_strPassword, std::string());
    // A name in italics marks a site whose password wasn't found, with a tooltip to explain it.
    // Album found its password, so it must look like any ordinary row.
    QVERIFY(!w.list()->item(0)->font(0).italic());
    QVERIFY(w.list()->item(1)->font(0).italic());
    QVERIFY(!w.list()->item(1)->toolTip(0).isEmpty());
    QTRY_COMPARE(w.boxes.texts(), QStringList{"No password was found in the secret store for the sites \"New\". Enter "
                                              "each one's password with Edit."});

    w.click("closeButton");
    const auto& entries = w.store.entries();
    // Both entries must be there: the copy has stored the password under its own path, and the
    // original list can still find its own.
    QCOMPARE(entries.at({w.listPath.string(), "Site1"}), std::string("found-it"));
    QCOMPARE(entries.at({"/elsewhere/upormiva.ini", "Site1"}), std::string("found-it"));
}

// A host key that changed is never offered in passing: the error box says which command of this
// program, on this list, trusts the new one, with the name quoted for a shell.
void MainWindowTest::aChangedHostKeyNamesTheCommandThatTrustsIt()
{
    std::string skipReason;
    const auto sshd = SshdPeer::start(skipReason);
    if (!sshd)
        QSKIP(skipReason.c_str());
    std::string section = siteSection(1, "Bob's album", "127.0.0.1", sshd->port(), "album");
    section.replace(section.find("User=user"), 9, "User=" + sshd->user());
    // The list already holds a host key, one that isn't the server's. That makes the server look
    // changed and not merely unknown, which is the case where a Yes/No question would be asked.
    section.insert(section.size() - 2, "Protocol=sftp\r\nHostKey=SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n");
    MainWindow w(0, section);
    std::string error;
    w.store.write(w.listPath.string(), "Site1", "label", sshd->password(), error);
    w.dlg.reset();
    HttpServer http;
    publishRelease(http.root() / "ormiva", "1.3.200", {{"index.php", "<?php echo 'album'; ?>\n"}});
    w.releaseUrl = http.url("/ormiva");
    w.open();
    QCoreApplication::processEvents();
    w.boxes.boxes.clear();

    clickRow(w.list(), 0);
    QVERIFY(updateAndClose(w));
    // One error box and nothing else: a YesNo box here would mean that the changed key had been
    // offered for trust after all.
    QCOMPARE(w.boxes.boxes.size(), std::size_t(1));
    QCOMPARE(w.boxes.boxes[0].kind, RecordingMessageBoxes::Box::Error);
    const QString text = w.boxes.boxes[0].text;
    QVERIFY2(text.startsWith(QStringLiteral("Error: An error occured accessing FTP : ")), qPrintable(text));
    // In a shell, nothing can be escaped inside single quotes. The apostrophe in Bob's therefore
    // ends the quoted part, follows as \' and opens a new one, which makes 'Bob'\''s album'. The
    // doubled backslash is only C++ notation for one.
    QVERIFY2(text.endsWith(QStringLiteral("\nRun: upormiva --sites ") + QString::fromStdString(w.listPath.string())
                           + QStringLiteral(" trust 'Bob'\\''s album'\n")),
             qPrintable(text));
}
