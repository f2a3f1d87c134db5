// The site editor: its defaults, the read-back of the port and the server, the protocol and
// encryption choices, and Verify against real servers on 127.0.0.1 (FTP, and FTP over TLS with a
// certificate the site does not trust yet).
#include <filesystem>
#include <map>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QPushButton>
#include <QTest>

#include "BuildConfig.h"
#include "tests/net/SilentListener.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TempDir.h"
#include "tests/ui/RecordingMessageBoxes.h"
#include "tests/ui/WindowDriver.h"
#include "ui/CSiteDlg.h"

namespace {

// Holds the dialog under test, shown and exposed, together with the recorder of its message boxes.
// It suits tests that start from the defaults. Tests that must fill the dialog's members before it
// is shown build a CSiteDlg themselves, because this constructor calls show() at once and leaves
// no moment for that.
struct Editor
{
    // Must stay above dlg: members are built in order of declaration and destroyed in reverse, so
    // the dialog gets a constructed recorder and is gone before the recorder is.
    RecordingMessageBoxes boxes;
    CSiteDlg dlg{boxes};

    // A test may send mouse and key events only to a window that is on screen, hence the wait. A
    // failed QVERIFY returns from this constructor, not from the test function that declared the
    // Editor.
    Editor()
    {
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    }
    // The three finders look a control up by its object name and its class. findChild gives null
    // when either does not match, so renaming a control in the dialog means renaming it in these
    // tests too.
    QLineEdit* edit(const char* name) { return dlg.findChild<QLineEdit*>(name); }
    QPushButton* button(const char* name) { return dlg.findChild<QPushButton*>(name); }
    QComboBox* combo(const char* name) { return dlg.findChild<QComboBox*>(name); }
    // Returns once the dialog has handled the click. For the Verify button that means after the
    // whole Verify, which is why the tests can check its outcome on the next line.
    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    // Chooses the item of a site list word, as a user picks it from the list.
    void choose(const char* name, const QString& word)
    {
        // The word is the item's data, not the text shown in the list. The arrow keys move one
        // item at a time, so the dialog also sees each item on the way to the wanted one. The loop
        // ends only on arrival, so the list has to be enabled and the key presses have to move it.
        QComboBox* box = combo(name);
        const int index = box->findData(word);
        QVERIFY2(index >= 0, qPrintable(word));
        box->setFocus(Qt::OtherFocusReason);
        while (box->currentIndex() != index)
            QTest::keyClick(box, box->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    }
    // Reads the data of the current item, which is the word the site list stores, so checks do not
    // depend on the wording shown to the user.
    QString chosen(const char* name) { return combo(name)->currentData().toString(); }
};

// A step of the user's: choose a word from one of the two lists.
struct Choosing
{
    // The object name of the list, protocolCombo or encryptionCombo. It is a bare pointer, filled
    // from string literals, which outlive the rows of the test table.
    const char* combo;
    QString word;
};

} // namespace

// Lets a list of steps travel as one column through addColumn and QFETCH. The macro has to stand
// at global scope, so it comes after the unnamed namespace has closed, and before the first
// function that uses the type in a table.
Q_DECLARE_METATYPE(std::vector<Choosing>)

class SiteEditorTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared here. A slot ending in _data is not a
    // test: it fills the table for the slot of the same name without the suffix, which then runs
    // once for each row. The two names have to change together.
    void opensWithTheDefaults();
    void everyTextFitsItsControl();
    void refusedPortGivesOneMessageAndKeepsTheEditor_data();
    void refusedPortGivesOneMessageAndKeepsTheEditor();
    void acceptedPortIsReadBack_data();
    void acceptedPortIsReadBack();
    void portFieldTakesOnlyDigitsAsTyped();
    void emptyServerIsRefused_data();
    void emptyServerIsRefused();
    void okReadsEveryField();
    void connectionsAreReadBack_data();
    void connectionsAreReadBack();
    void verify_data();
    void verify();
    void verifyWithRefusedPortShowsOnlyTheValidation();
    void verifyCanBeAbandonedWhileTheServerIsSilent_data();
    void verifyCanBeAbandonedWhileTheServerIsSilent();
    void portFollowsTheChoices_data();
    void portFollowsTheChoices();
    void choicesAreReadBack_data();
    void choicesAreReadBack();
    void trustStaysWithTheServerItWasGivenFor_data();
    void trustStaysWithTheServerItWasGivenFor();
    void verifyAsksBeforeTrustingACertificate_data();
    void verifyAsksBeforeTrustingACertificate();
    void verifyTrustsForEverySiteOfTheHost_data();
    void verifyTrustsForEverySiteOfTheHost();
    void albumAddressIsReadBackOrRefused_data();
    void albumAddressIsReadBackOrRefused();
    void rollBackAsksNamingBothVersionsThenPutsTheKeptReleaseBack();
    void rollBackFinishingARollbackAKilledRunLeftSaysSo();
};

// Takes a dialog that no test has written to, so the values come from the dialog itself. Other
// tests lean on them: the rollback question, for instance, names "My Ormiva site" because that
// test leaves nameEdit alone.
void SiteEditorTest::opensWithTheDefaults()
{
    Editor e;
    QCOMPARE(e.dlg.windowTitle(), QStringLiteral("Ormiva location"));
    QVERIFY(!e.dlg.windowIcon().isNull());
    QCOMPARE(e.edit("nameEdit")->text(), QStringLiteral("My Ormiva site"));
    // The server and password defaults come from macros in the build configuration. They have to
    // be string literals, since QStringLiteral is applied to them directly.
    QCOMPARE(e.edit("serverEdit")->text(), QStringLiteral(UPORMIVA_DEFAULT_SERVER));
    QCOMPARE(e.edit("portEdit")->text(), QStringLiteral("21"));
    QVERIFY(e.dlg.findChild<QCheckBox*>("passiveCheck")->isChecked());
    QCOMPARE(e.edit("userEdit")->text(), QStringLiteral("anonymous"));
    QCOMPARE(e.edit("passwordEdit")->text(), QStringLiteral(UPORMIVA_DEFAULT_PASSWORD));
    QCOMPARE(e.edit("passwordEdit")->echoMode(), QLineEdit::Password);
    QCOMPARE(e.edit("pathEdit")->text(), QStringLiteral("public_html"));
    QCOMPARE(e.dlg.focusWidget(), e.edit("nameEdit"));
    QVERIFY(e.button("okButton")->isDefault());
    QCOMPARE(e.chosen("protocolCombo"), QStringLiteral("ftp"));
    // A fresh editor starts with explicit-if-available. That differs from a site whose encryption
    // text is empty, which is shown as none (see the row "empty texts are the defaults" in
    // choicesAreReadBack_data).
    QCOMPARE(e.chosen("encryptionCombo"), QStringLiteral("explicit-if-available"));
    QVERIFY(e.combo("encryptionCombo")->isEnabled());
    QCOMPARE(e.dlg.findChild<QSpinBox*>("connectionsSpin")->value(), 4);
    // The buddy is the control that gets the focus when the label's shortcut key is pressed, so a
    // label tied to no control or to another one would send the user to the wrong place.
    QCOMPARE(e.dlg.findChild<QLabel*>("connectionsLabel")->buddy(), e.dlg.findChild<QSpinBox*>("connectionsSpin"));
    // The whole order is compared, so a control added to the dialog has to be entered here at its
    // place. The parentheses around the list keep the preprocessor from taking its commas as
    // separators between macro arguments.
    QCOMPARE(tabOrder(&e.dlg), (QStringList{"nameEdit", "protocolCombo", "serverEdit", "portEdit", "encryptionCombo",
                                            "passiveCheck", "userEdit", "passwordEdit", "pathEdit", "connectionsSpin",
                                            "urlEdit", "verifyButton", "rollbackButton", "okButton",
                                            "cancelButton"}));
    QCOMPARE(e.dlg.findChild<QLabel*>("urlLabel")->text(), QStringLiteral("Album address (optional):"));
    QCOMPARE(e.edit("urlEdit")->text(), QString());
}

// The template's sizes were made for a narrower font than the desktop's: a label or a caption
// that does not fit is cut off on screen.
void SiteEditorTest::everyTextFitsItsControl()
{
    Editor e;
    // The search goes through all descendants, so a label added later is covered without a change
    // here. Only the width is compared. The result depends on the font of the desktop the test
    // runs on.
    for (QLabel* label : e.dlg.findChildren<QLabel*>())
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    for (QPushButton* button : e.dlg.findChildren<QPushButton*>())
        QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
}

// Each row is a text that must not be taken for a whole number. The last one is a single step past
// the largest 32-bit int; its neighbour 2147483647 is the row "largest" in
// acceptedPortIsReadBack_data, so the two together fix the limit.
void SiteEditorTest::refusedPortGivesOneMessageAndKeepsTheEditor_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << "   ";
    QTest::newRow("letters") << "abc";
    QTest::newRow("digits then letter") << "21a";
    QTest::newRow("blank inside") << "2 1";
    QTest::newRow("sign alone") << "-";
    QTest::newRow("beyond 32 bits") << "2147483648";
}

void SiteEditorTest::refusedPortGivesOneMessageAndKeepsTheEditor()
{
    QFETCH(QString, port);
    Editor e;
    e.edit("portEdit")->setText(port); // as pasted: typing lets only digits in
    // Puts the focus somewhere else first. Otherwise the last check could not tell whether the
    // refusal moved the focus to the port or whether it had been there all along.
    e.edit("nameEdit")->setFocus();
    e.click("okButton");
    QCOMPARE(e.boxes.boxes.size(), std::size_t(1));
    QCOMPARE(e.boxes.boxes[0].kind, RecordingMessageBoxes::Box::Error);
    QCOMPARE(e.boxes.boxes[0].owner, &e.dlg);
    QVERIFY(e.dlg.isVisible());
    // Rejected is also the result of a dialog that nobody has closed yet, so this says little
    // alone. Together with the visible window it shows that OK neither accepted nor closed the
    // editor.
    QCOMPARE(e.dlg.result(), int(QDialog::Rejected));
    QCOMPARE(e.dlg.focusWidget(), e.edit("portEdit"));
}

// The editor refuses what is not a number that fits an int, but sets no range of ports: -5 is read
// back as -5. Blanks and tabs around the number are dropped, and a leading plus sign is allowed.
void SiteEditorTest::acceptedPortIsReadBack_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "2121" << 2121;
    QTest::newRow("blanks around") << "  21 \t" << 21;
    QTest::newRow("negative") << "-5" << -5;
    QTest::newRow("plus sign") << "+7" << 7;
    QTest::newRow("largest") << "2147483647" << 2147483647;
}

void SiteEditorTest::acceptedPortIsReadBack()
{
    QFETCH(QString, port);
    QFETCH(int, value);
    Editor e;
    // setText puts the text in as a paste would. Typing could not produce the rows with a sign or
    // blanks, as portFieldTakesOnlyDigitsAsTyped shows.
    e.edit("portEdit")->setText(port);
    e.click("okButton");
    QVERIFY(e.boxes.boxes.empty());
    QCOMPARE(e.dlg.result(), int(QDialog::Accepted));
    QCOMPARE(e.dlg.m_nPort, value);
}

void SiteEditorTest::portFieldTakesOnlyDigitsAsTyped()
{
    Editor e;
    QLineEdit* port = e.edit("portEdit");
    port->clear();
    // Of the eight keys only 1, 2 and 3 get through; the letters, the minus, the blank and the
    // plus are dropped one by one without disturbing the digits around them. The Backspace
    // afterwards shows that the filter lets editing keys pass: 123 becomes 12.
    QTest::keyClicks(port, "a1-2 b3+");
    QCOMPARE(port->text(), QStringLiteral("123"));
    QTest::keyClick(port, Qt::Key_Backspace);
    QCOMPARE(port->text(), QStringLiteral("12"));
}

// A server of nothing but blanks counts as empty, so the check has to look at the trimmed text.
void SiteEditorTest::emptyServerIsRefused_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
}

void SiteEditorTest::emptyServerIsRefused()
{
    QFETCH(QString, server);
    Editor e;
    e.edit("serverEdit")->setText(server);
    e.edit("nameEdit")->setFocus();
    e.click("okButton");
    QCOMPARE(e.boxes.boxes.size(), std::size_t(1));
    QCOMPARE(e.boxes.boxes[0].kind, RecordingMessageBoxes::Box::Error);
    QVERIFY(e.boxes.boxes[0].text.contains(QStringLiteral("FTP server")));
    QVERIFY(e.dlg.isVisible());
    QCOMPARE(e.dlg.focusWidget(), e.edit("serverEdit"));

    // Goes on with the same dialog: after a refusal the user can correct the field and press OK
    // again, with nothing of the refusal left behind.
    e.edit("serverEdit")->setText(QStringLiteral("ftp.example.org"));
    e.click("okButton");
    QCOMPARE(e.dlg.result(), int(QDialog::Accepted));
}

// Follows a site through the dialog and back: members set before show(), controls filled from
// them, some controls changed, members read after OK. The fields left alone (server, port,
// password, path) must come back exactly as they went in, and the changed ones with their new
// values.
void SiteEditorTest::okReadsEveryField()
{
    RecordingMessageBoxes boxes;
    CSiteDlg dlg(boxes);
    dlg.m_strName = "Album";
    dlg.m_strServer = "ftp.album.example";
    dlg.m_nPort = 2100;
    // Starts with passive mode off, the opposite of the default, so the unchecked box below proves
    // that the member was used. The click further down turns it on, and OK reads back 1.
    dlg.m_bPassive = 0;
    dlg.m_strUser = "owner";
    dlg.m_strPassword = "pw";
    dlg.m_strPath = "/www/album";
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(dlg.findChild<QLineEdit*>("serverEdit")->text(), QStringLiteral("ftp.album.example"));
    QVERIFY(!dlg.findChild<QCheckBox*>("passiveCheck")->isChecked());

    dlg.findChild<QLineEdit*>("nameEdit")->setText(QStringLiteral("Album \u00e9t\u00e9"));
    dlg.findChild<QLineEdit*>("userEdit")->setText(QStringLiteral("other"));
    clickIndicator(dlg.findChild<QCheckBox*>("passiveCheck"));
    QTest::mouseClick(dlg.findChild<QPushButton*>("okButton"), Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_strName, std::string("Album \xc3\xa9t\xc3\xa9"));
    QCOMPARE(dlg.m_strServer, std::string("ftp.album.example"));
    QCOMPARE(dlg.m_nPort, 2100);
    QCOMPARE(dlg.m_bPassive, 1);
    QCOMPARE(dlg.m_strUser, std::string("other"));
    QCOMPARE(dlg.m_strPassword, std::string("pw"));
    QCOMPARE(dlg.m_strPath, std::string("/www/album"));
}

// The number of connections: what the field shows and what OK reads back. A number the site list
// held beyond the field's range stays as it was unless the field is changed.
void SiteEditorTest::connectionsAreReadBack_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("typed"); // 0: the field is left alone
    QTest::addColumn<int>("readBack");
    QTest::newRow("the default, left alone") << 4 << 4 << 0 << 4;
    QTest::newRow("one, changed to eight") << 1 << 1 << 8 << 8;
    // The field goes up to 8, so a stored 12 is shown as 8. OK must not take that 8 for the user's
    // choice: left alone, the site keeps 12, while typing 2 in the same situation gives 2. This is
    // why the dialog cannot simply copy the field's value into the member.
    QTest::newRow("twelve in the list, left alone") << 12 << 8 << 0 << 12;
    QTest::newRow("twelve in the list, changed") << 12 << 8 << 2 << 2;
    // A 9 is beyond the field's range and the key press is not taken, so the 4 that was there
    // stays, and OK accepts it without a message.
    QTest::newRow("nine typed is refused: the most is eight") << 4 << 4 << 9 << 4;
}

void SiteEditorTest::connectionsAreReadBack()
{
    QFETCH(int, stored);
    QFETCH(int, shown);
    QFETCH(int, typed);
    QFETCH(int, readBack);
    RecordingMessageBoxes boxes;
    CSiteDlg dlg(boxes);
    dlg.m_connections = stored;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto* spin = dlg.findChild<QSpinBox*>("connectionsSpin");
    QCOMPARE(spin->value(), shown);
    if (typed != 0) {
        spin->setFocus();
        // Selects the number shown so that the digit typed replaces it. Without this, an 8 typed
        // next to the 1 would make 18 or 81, both out of range, and the row "one, changed to
        // eight" would fail.
        spin->selectAll();
        QTest::keyClicks(spin, QString::number(typed));
        // Leaves the field as a user would, so that the spin box has settled on its value before
        // OK reads it.
        QTest::keyClick(spin, Qt::Key_Tab);
    }
    QTest::mouseClick(dlg.findChild<QPushButton*>("okButton"), Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_connections, readBack);
}

// Columns describe what the user enters, whether the server runs, and the single box expected.
// Where the end of a message depends on the failure, textIsPrefix is set and text holds just its
// beginning; hint then fixes the last line.
void SiteEditorTest::verify_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<int>("kind"); // -1: no box
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("textIsPrefix");
    QTest::addColumn<QString>("hint"); // the line after the text that says what to do next
    // The kind column is an int, and Qt Test demands that a value put into a row has the very type
    // of its column. The enumerators are therefore turned into ints here; the -1 for "no box"
    // needs that type as well.
    const int error = RecordingMessageBoxes::Box::Error;
    const int information = RecordingMessageBoxes::Box::Information;
    const QString failed = QStringLiteral("Error downloading version.txt : ");
    QTest::newRow("version line") << "site" << "secret" << true << information
                                  << "Verification succeeded. Ormiva version is 1.3.120" << false << "";
    // Reaches the same folder as the row above, home/site on the test server: a path may be given
    // with or without the leading slash.
    QTest::newRow("absolute path") << "/site" << "secret" << true << information
                                   << "Verification succeeded. Ormiva version is 1.3.120" << false << "";
    // The version is the first line of version.txt, whatever it holds. With "\r\n1.3.5\r\n" that
    // line is empty, so the message ends after "is " and 1.3.5 is not looked for. A file with no
    // bytes at all, in the next row, gives no box.
    QTest::newRow("empty first line") << "blankfirst" << "secret" << true << information
                                      << "Verification succeeded. Ormiva version is " << false << "";
    QTest::newRow("empty file") << "empty" << "secret" << true << -1 << "" << false << "";
    QTest::newRow("no such path") << "no/such dir" << "secret" << true << error
                                  << "Unable to set FTP directory to no/such dir\nCheck the site's Path in the site editor."
                                  << false << "Check the site's Path in the site editor.";
    QTest::newRow("no version.txt") << "bare" << "secret" << true << error << failed << true
                                    << "Check the site's Path: the folder holds no version.txt.";
    QTest::newRow("wrong password") << "site" << "wrong-pw" << true << error << failed << true
                                    << "Check the user name and password in the site editor.";
    QTest::newRow("server down") << "site" << "secret" << false << error << failed << true
                                 << "Check the server and port in the site editor: nothing there took the connection.";
}

void SiteEditorTest::verify()
{
    QFETCH(QString, path);
    QFETCH(QString, password);
    QFETCH(bool, serverUp);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(bool, textIsPrefix);
    QFETCH(QString, hint);

    FtpServer server;
    // The version shown must be 1.3.120 exactly, so both the carriage return and the second line
    // have to be cut off. The folder bare further down is created without a version.txt to get the
    // download itself to fail.
    writeFile(server.home() / "site" / "version.txt", "1.3.120\r\nsecond line\r\n");
    writeFile(server.home() / "blankfirst" / "version.txt", "\r\n1.3.5\r\n");
    writeFile(server.home() / "empty" / "version.txt", "");
    std::filesystem::create_directories(server.home() / "bare");
    // Read while the server still runs. For the row "server down" the server is then stopped, so
    // the editor connects to a port where a listener was a moment ago and where the connection is
    // refused.
    const int port = server.port();
    if (!serverUp)
        server.stop();

    Editor e;
    e.edit("serverEdit")->setText(QStringLiteral("127.0.0.1"));
    e.edit("portEdit")->setText(QString::number(port));
    e.edit("userEdit")->setText(QString::fromStdString(server.user()));
    e.edit("passwordEdit")->setText(password);
    e.edit("pathEdit")->setText(path);
    bool waitingWhileBoxOpen = false;
    // Runs while a real box would be on screen and notes whether the wait cursor is still set
    // then. It has to be looked at here: once the click has returned, the cursor must already be
    // gone, which is checked separately below.
    e.boxes.onBox = [&](const RecordingMessageBoxes::Box&) {
        waitingWhileBoxOpen = QGuiApplication::overrideCursor() != nullptr
            && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
    };
    e.click("verifyButton");

    QVERIFY(e.dlg.isVisible());
    // Each override cursor set must be taken back on every way out of Verify, the failures
    // included; one left over would stay for the whole application. The check therefore comes
    // before the rows part ways.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    if (kind < 0) {
        QVERIFY2(e.boxes.boxes.empty(), qPrintable(e.boxes.texts().join('|')));
        // The remaining checks all look at a box, and the row "empty file" has none.
        return;
    }
    QCOMPARE(e.boxes.boxes.size(), std::size_t(1));
    const RecordingMessageBoxes::Box& box = e.boxes.boxes[0];
    QCOMPARE(int(box.kind), kind);
    QCOMPARE(box.owner, &e.dlg);
    QVERIFY(waitingWhileBoxOpen);
    if (textIsPrefix) {
        // The size is compared too, so a message that stops after the fixed beginning, giving no
        // cause, fails.
        QVERIFY2(box.text.startsWith(text) && box.text.size() > text.size(), qPrintable(box.text));
        // An error text is built from what went wrong on the connection, which involves the login;
        // the password must not show up in it.
        QVERIFY(!box.text.contains(password));
    } else {
        QCOMPARE(box.text, text);
    }
    // The hint has to be the last line, on a line of its own. Rows without a hint must give a
    // message of one line, so a hint that turns up where none is expected fails as well.
    if (!hint.isEmpty())
        QVERIFY2(box.text.endsWith(QLatin1Char('\n') + hint), qPrintable(box.text));
    else
        QVERIFY2(!box.text.contains(QLatin1Char('\n')), qPrintable(box.text));
}

// Verify reads the fields first and stops at the first refusal. One box that does not mention
// version.txt shows that no download was tried after the port had been refused, and the focus is
// put where the user has to correct something.
void SiteEditorTest::verifyWithRefusedPortShowsOnlyTheValidation()
{
    Editor e;
    e.edit("serverEdit")->setText(QStringLiteral("127.0.0.1"));
    e.edit("portEdit")->setText(QStringLiteral("twenty-one"));
    e.click("verifyButton");
    QCOMPARE(e.boxes.boxes.size(), std::size_t(1));
    QVERIFY(!e.boxes.boxes[0].text.contains(QStringLiteral("version.txt")));
    QCOMPARE(e.dlg.focusWidget(), e.edit("portEdit"));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void SiteEditorTest::verifyCanBeAbandonedWhileTheServerIsSilent_data()
{
    // The row name doubles as the command. In the test "escape" and "cancel" are matched by their
    // text, and what remains, the close box, takes the last branch.
    QTest::addColumn<QString>("how");
    for (const char* how : {"escape", "cancel", "close box"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

// While Verify waits for a server that never answers, the editor keeps taking events; a second
// Verify, OK and Enter do nothing, and Esc, Cancel or the close box end the Verify with no box,
// leaving the editor open. The bounds are wide of the goals (an event every 100 ms, the end
// within a second).
void SiteEditorTest::verifyCanBeAbandonedWhileTheServerIsSilent()
{
    QFETCH(QString, how);
    // Two servers: the silent one holds the first Verify up, and the real one answers the second,
    // after the port has been changed. The user, password and path are set for the real one from
    // the start.
    SilentListener silent;
    FtpServer server;
    writeFile(server.home() / "site" / "version.txt", "1.3.120\r\n");
    Editor e;
    e.edit("serverEdit")->setText(QStringLiteral("127.0.0.1"));
    e.edit("portEdit")->setText(QString::number(silent.port()));
    e.edit("userEdit")->setText(QString::fromStdString(server.user()));
    e.edit("passwordEdit")->setText(QStringLiteral("secret"));
    e.edit("pathEdit")->setText(QStringLiteral("site"));

    QElapsedTimer clock;
    // All times are in milliseconds of the one clock, with -1 for "not yet". The callback writes
    // them during the click on Verify and the checks after the click read them.
    qint64 verifyingSince = -1, lastTurn = -1, longestGap = 0, commandAt = -1;
    bool stayedInVerify = false;
    clock.start();
    // Has to be set up before the click, since the click does not return until Verify has ended.
    // The callback returns true to be called again and false when it is done.
    everyTurn(&e.dlg, [&] {
        // A disabled Verify button is the sign that a Verify is running. While it is enabled and
        // no command has been given the callback just waits; should it be enabled after the
        // command, there is nothing left to do.
        if (e.button("verifyButton")->isEnabled())
            return commandAt < 0; // Verify has not begun
        const qint64 now = clock.elapsed();
        // The first turn only marks the start, because there is no earlier turn to measure from.
        // With turns at 10, 110 and 215 the gaps are 100 and 105, so longestGap is 105, well under
        // the limit of 500.
        if (verifyingSince < 0)
            verifyingSince = now;
        else
            longestGap = std::max(longestGap, now - lastTurn);
        lastTurn = now;
        // Lets Verify wait for 700 ms before anything is done to it, so that the gaps are measured
        // over several turns and not just one.
        if (now - verifyingSince < 700)
            return true;
        // What must not start or end anything while Verify runs.
        e.dlg.OnVerify();
        // accept() is called directly, like OnVerify() before it, since a click on a disabled
        // button would not reach the dialog and so would prove nothing about the functions
        // themselves. The Return key then tries the way through the default button.
        e.dlg.accept();
        QTest::keyClick(e.edit("nameEdit"), Qt::Key_Return);
        // Taken after all three attempts and before the real command, so a failure here points to
        // one of the attempts and not to Escape, Cancel or the close box.
        stayedInVerify = e.dlg.isVisible() && !e.button("verifyButton")->isEnabled();
        // Noted before the command is sent, so the time it takes to act is part of the measured
        // delay up to endedAt.
        commandAt = clock.elapsed();
        if (how == "escape")
            QTest::keyClick(e.edit("nameEdit"), Qt::Key_Escape);
        else if (how == "cancel")
            e.click("cancelButton");
        else
            e.dlg.close();
        return false;
    });
    e.click("verifyButton");
    const qint64 endedAt = clock.elapsed();

    // Comes first because the other figures mean nothing without it: if the callback saw no 700 ms
    // of Verify, commandAt is still -1 and no command was ever given.
    QVERIFY2(commandAt >= 0, "the editor never took an event during Verify");
    QVERIFY(stayedInVerify);
    QVERIFY2(longestGap < 500, qPrintable(QStringLiteral("%1 ms without an event").arg(longestGap)));
    QVERIFY2(endedAt - commandAt < 5000, qPrintable(QStringLiteral("ended %1 ms after the command").arg(endedAt - commandAt)));
    QVERIFY2(e.boxes.boxes.empty(), qPrintable(e.boxes.texts().join('|')));
    QVERIFY(e.dlg.isVisible());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QVERIFY(e.button("verifyButton")->isEnabled());
    QVERIFY(e.button("okButton")->isEnabled());

    // The editor is as it was: the next Verify runs to its end, and OK closes it.
    e.edit("portEdit")->setText(QString::number(server.port()));
    // Exactly one text is expected in the recorder, so a late message from the abandoned Verify
    // would be noticed here too.
    e.click("verifyButton");
    QCOMPARE(e.boxes.texts(), QStringList{QStringLiteral("Verification succeeded. Ormiva version is 1.3.120")});
    e.click("okButton");
    QVERIFY(!e.dlg.isVisible());
    QCOMPARE(e.dlg.result(), int(QDialog::Accepted));
}

// The port a user has not changed follows the protocol and encryption chosen; a port of the
// user's own stays.
void SiteEditorTest::portFollowsTheChoices_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<std::vector<Choosing>>("steps");
    QTest::addColumn<QStringList>("ports"); // after each step
    QTest::addColumn<bool>("ftpOptions");   // Encryption and Passive mode offered at the end
    // The usual ports are 21 for FTP, 990 for implicit TLS and 22 for SFTP. A port counts as
    // unchanged by the user when it is the usual one for the choices made so far; 2121 is not, so
    // the row "own port" keeps it through both steps.
    QTest::newRow("SFTP") << "21" << std::vector<Choosing>{{"protocolCombo", "sftp"}} << QStringList{"22"} << false;
    QTest::newRow("SFTP and back") << "21"
                                   << std::vector<Choosing>{{"protocolCombo", "sftp"}, {"protocolCombo", "ftp"}}
                                   << QStringList{"22", "21"} << true;
    QTest::newRow("own port") << "2121" << std::vector<Choosing>{{"protocolCombo", "sftp"}, {"protocolCombo", "ftp"}}
                              << QStringList{"2121", "2121"} << true;
    QTest::newRow("implicit TLS") << "21"
                                  << std::vector<Choosing>{{"encryptionCombo", "implicit"},
                                                           {"encryptionCombo", "explicit"}}
                                  << QStringList{"990", "21"} << true;
    // Going back to FTP gives 990, not 21: the encryption list is disabled under SFTP but keeps
    // its choice, and the port follows both lists together.
    QTest::newRow("implicit, SFTP, FTP again")
        << "21"
        << std::vector<Choosing>{{"encryptionCombo", "implicit"}, {"protocolCombo", "sftp"}, {"protocolCombo", "ftp"}}
        << QStringList{"990", "22", "990"} << true;
    QTest::newRow("no TLS keeps 21") << "21" << std::vector<Choosing>{{"encryptionCombo", "none"}}
                                     << QStringList{"21"} << true;
}

void SiteEditorTest::portFollowsTheChoices()
{
    QFETCH(QString, port);
    QFETCH(std::vector<Choosing>, steps);
    QFETCH(QStringList, ports);
    QFETCH(bool, ftpOptions);
    Editor e;
    e.edit("portEdit")->setText(port);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        e.choose(steps[i].combo, steps[i].word);
        // The port is compared after each step and not just at the end, so ports needs one entry
        // for each step. A port wrong in between and right again later would otherwise go
        // unnoticed.
        QCOMPARE(e.edit("portEdit")->text(), ports[int(i)]);
    }
    // Encryption and passive mode belong to FTP, so both controls are disabled while SFTP is
    // chosen and come back with FTP.
    QCOMPARE(e.combo("encryptionCombo")->isEnabled(), ftpOptions);
    QCOMPARE(e.dlg.findChild<QCheckBox*>("passiveCheck")->isEnabled(), ftpOptions);
    e.click("okButton");
    QCOMPARE(e.dlg.result(), int(QDialog::Accepted));
    QCOMPARE(QString::number(e.dlg.m_nPort), ports.back());
}

// What the site held comes back as it was, unless the user chose something else.
void SiteEditorTest::choicesAreReadBack_data()
{
    QTest::addColumn<QString>("protocol");   // as the site held it
    QTest::addColumn<QString>("encryption");
    QTest::addColumn<std::vector<Choosing>>("steps");
    QTest::addColumn<QString>("shownProtocol"); // the item chosen when the editor opens
    QTest::addColumn<QString>("shownEncryption");
    QTest::addColumn<QString>("readProtocol"); // after OK
    QTest::addColumn<QString>("readEncryption");
    const std::vector<Choosing> none;
    QTest::newRow("a site of an old list") << "ftp" << "none" << none << "ftp" << "none" << "ftp" << "none";
    QTest::newRow("SFTP") << "sftp" << "none" << none << "sftp" << "none" << "sftp" << "none";
    // Here the shown and the stored values part: empty texts appear as ftp and none, yet OK gives
    // back the empty texts. Opening a site and pressing OK must not rewrite it.
    QTest::newRow("empty texts are the defaults") << "" << "" << none << "ftp" << "none" << "" << "";
    QTest::newRow("letter case kept") << "FTP" << "Explicit" << none << "ftp" << "explicit" << "FTP" << "Explicit";
    // The two lists are judged apart. Choosing implicit replaces "Explicit", while the protocol,
    // which nobody touched, keeps its capital letters as "FTP".
    QTest::newRow("chosen") << "FTP" << "Explicit" << std::vector<Choosing>{{"encryptionCombo", "implicit"}}
                            << "ftp" << "explicit" << "FTP" << "implicit";
    // A word the editor does not know becomes an item that can be shown and read back, so a site
    // with such a word survives OK. It is replaced only when the user chooses another item, as in
    // the next row.
    QTest::newRow("unknown kept") << "gopher" << "tls13" << none << "gopher" << "tls13" << "gopher" << "tls13";
    QTest::newRow("unknown replaced") << "gopher" << "tls13"
                                      << std::vector<Choosing>{{"protocolCombo", "sftp"}, {"encryptionCombo", "none"}}
                                      << "gopher" << "tls13" << "sftp" << "none";
}

void SiteEditorTest::choicesAreReadBack()
{
    QFETCH(QString, protocol);
    QFETCH(QString, encryption);
    QFETCH(std::vector<Choosing>, steps);
    QFETCH(QString, shownProtocol);
    QFETCH(QString, shownEncryption);
    QFETCH(QString, readProtocol);
    QFETCH(QString, readEncryption);
    RecordingMessageBoxes boxes;
    CSiteDlg dlg(boxes);
    dlg.m_protocol = protocol.toStdString();
    dlg.m_encryption = encryption.toStdString();
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto* protocols = dlg.findChild<QComboBox*>("protocolCombo");
    auto* encryptions = dlg.findChild<QComboBox*>("encryptionCombo");
    QCOMPARE(protocols->currentData().toString(), shownProtocol);
    QCOMPARE(encryptions->currentData().toString(), shownEncryption);
    for (const Choosing& step : steps) {
        auto* box = dlg.findChild<QComboBox*>(step.combo);
        // Sets the item in one go, without the walk by arrow keys in Editor::choose, because only
        // the final choice matters here. The word has to be in the list, or findData gives -1 and
        // no item is selected.
        box->setCurrentIndex(box->findData(step.word));
    }
    QTest::mouseClick(dlg.findChild<QPushButton*>("okButton"), Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(QString::fromStdString(dlg.m_protocol), readProtocol);
    QCOMPARE(QString::fromStdString(dlg.m_encryption), readEncryption);
}

// A pin or host key vouches for one server: naming another clears it.
void SiteEditorTest::trustStaysWithTheServerItWasGivenFor_data()
{
    QTest::addColumn<QString>("field"); // the editor's field changed; empty: the protocol chosen
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("kept");
    QTest::newRow("nothing changed") << "nameEdit" << "Album" << true;
    QTest::newRow("name") << "nameEdit" << "Renamed" << true;
    QTest::newRow("path") << "pathEdit" << "/elsewhere" << true;
    QTest::newRow("user") << "userEdit" << "other" << true;
    // " 2121 " is read as the number 2121, the port the site already had. The comparison must
    // therefore be between port numbers and not between texts, or mere blanks would cost the user
    // the trust already given.
    QTest::newRow("port as typed otherwise") << "portEdit" << " 2121 " << true;
    QTest::newRow("server") << "serverEdit" << "ftp.other.example" << false;
    QTest::newRow("port") << "portEdit" << "2122" << false;
    QTest::newRow("protocol") << "" << "sftp" << false;
}

void SiteEditorTest::trustStaysWithTheServerItWasGivenFor()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, kept);
    RecordingMessageBoxes boxes;
    CSiteDlg dlg(boxes);
    dlg.m_strName = "Album";
    dlg.m_strServer = "ftp.album.example";
    dlg.m_nPort = 2121;
    // The texts are not real fingerprints. The dialog has no need to connect here, and the test
    // asks just whether both are kept or both are cleared.
    dlg.m_tlsPin = "sha256//pinned";
    dlg.m_hostKey = "SHA256:known";
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    if (field.isEmpty()) {
        auto* protocols = dlg.findChild<QComboBox*>("protocolCombo");
        protocols->setCurrentIndex(protocols->findData(text));
        // Makes sure that the port is still the site's own, so that the protocol is the one thing
        // that differs. A changed port would clear the trust by itself and hide a protocol that
        // does not.
        dlg.findChild<QLineEdit*>("portEdit")->setText(QStringLiteral("2121"));
    } else {
        dlg.findChild<QLineEdit*>(field)->setText(text);
    }
    QTest::mouseClick(dlg.findChild<QPushButton*>("okButton"), Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_tlsPin, std::string(kept ? "sha256//pinned" : ""));
    QCOMPARE(dlg.m_hostKey, std::string(kept ? "SHA256:known" : ""));
}

// Verify over FTP with TLS against a server whose self-signed certificate does not verify: the
// user is shown it and asked; yes trusts it and Verify goes on, no fails as before. A pin that
// the server's key no longer has fails at once, without a question.
void SiteEditorTest::verifyAsksBeforeTrustingACertificate_data()
{
    QTest::addColumn<bool>("pinnedElsewhere"); // the site trusts a pin of some other key
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("kind"); // of the box that ends Verify
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("trusted"); // the server's pin is in the editor's field afterwards
    const int error = RecordingMessageBoxes::Box::Error;
    QTest::newRow("trusted") << false << true << true << int(RecordingMessageBoxes::Box::Information)
                             << "Verification succeeded. Ormiva version is 2.1.50" << true;
    QTest::newRow("not trusted") << false << false << true << error
                                 << "Error downloading version.txt : The certificate of 127.0.0.1 is not trusted: "
                                 << false;
    // A pin already stored is compared with the server's key, and a mismatch ends Verify with an
    // error. The answer in this row is Yes on purpose: it must stay unused, since no question may
    // offer to replace the pin.
    QTest::newRow("changed") << true << true << false << error
                             << "Error downloading version.txt : The certificate of 127.0.0.1 has changed: the site "
                                "trusts sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=, the server now shows "
                             << false;
}

void SiteEditorTest::verifyAsksBeforeTrustingACertificate()
{
    QFETCH(bool, pinnedElsewhere);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(bool, trusted);
    std::string skipReason;
    const auto server = VsftpdPeer::start(skipReason, {ConnectSettings::Encryption::Explicit, nullptr});
    // Where the server cannot be started the pointer is null and skipReason says why; the test is
    // then skipped, not failed.
    if (!server)
        QSKIP(skipReason.c_str());
    server->put("album/version.txt", "2.1.50\r\n");
    // The same text stands in the message expected by the row "changed", so the two have to be
    // altered together.
    const std::string foreignPin = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

    RecordingMessageBoxes boxes;
    // Holds one answer. Once it is used up the recorder answers No, which the second Verify
    // further down relies on.
    boxes.yesNoAnswers = {answer};
    CSiteDlg dlg(boxes);
    dlg.m_strName = "Album";
    dlg.m_strServer = "127.0.0.1";
    dlg.m_nPort = server->port();
    dlg.m_strUser = server->user();
    dlg.m_strPassword = server->password();
    dlg.m_strPath = "album";
    dlg.m_encryption = "explicit";
    dlg.m_tlsPin = pinnedElsewhere ? foreignPin : "";
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QTest::mouseClick(dlg.findChild<QPushButton*>("verifyButton"), Qt::LeftButton);

    // With a question there are two boxes, the question and then the one that ends Verify; without
    // it just the latter. A No does not end in silence: it leads to the error box.
    QCOMPARE(boxes.boxes.size(), std::size_t(asked ? 2 : 1));
    if (asked) {
        const RecordingMessageBoxes::Box& question = boxes.boxes.front();
        QCOMPARE(question.kind, RecordingMessageBoxes::Box::YesNo);
        QCOMPARE(question.owner, &dlg);
        const std::string subject = server->certificate()->subject();
        // The certificate is self-signed, so its issuer equals its subject, and the same text is
        // expected on both lines. Of the two dates just the labels are checked, as the values
        // change with each certificate.
        const std::vector<std::string> parts = {
            "The certificate of 127.0.0.1 could not be verified: SSL certificate problem: self-signed certificate.",
            "\nSubject: " + subject + "\n", "\nIssuer: " + subject + "\n", "\nValid from: ", "\nValid until: ",
            "\nPin: " + server->certificate()->pin() + "\n", "for the site \"Album\"?"};
        for (const std::string& part : parts)
            QVERIFY2(question.text.contains(QString::fromStdString(part)), qPrintable(question.text + " | " + part.c_str()));
        QVERIFY(!question.text.contains(QString::fromStdString(server->password())));
    }
    const RecordingMessageBoxes::Box& last = boxes.boxes.back();
    QCOMPARE(int(last.kind), kind);
    QVERIFY2(last.text.startsWith(text), qPrintable(last.text));
    // After a Yes it is the server's own pin. Otherwise the field is as it was before: the foreign
    // pin if the site had one, or else empty. The editor holds this as soon as Verify has ended,
    // before OK is pressed.
    const std::string expectedPin = trusted ? server->certificate()->pin() : pinnedElsewhere ? foreignPin : "";
    QCOMPARE(dlg.m_tlsPin, expectedPin);

    // Once trusted, Verify asks nothing more; without a trust it asks again (the answer is No now).
    const auto endedWith = last.kind;
    // The kind was copied beforehand because last refers to an element of this vector and is no
    // longer valid after clear().
    boxes.boxes.clear();
    QTest::mouseClick(dlg.findChild<QPushButton*>("verifyButton"), Qt::LeftButton);
    // The three rows give: "trusted" one box, since the pin now matches; "not trusted" two, since
    // the question comes again and gets a No from the empty queue; "changed" one, the same error
    // as before.
    QCOMPARE(boxes.boxes.size(), std::size_t(asked && !trusted ? 2 : 1));
    QCOMPARE(boxes.boxes.back().kind, endedWith);
    // The trust goes with the other fields through OK.
    QTest::mouseClick(dlg.findChild<QPushButton*>("okButton"), Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_tlsPin, expectedPin);
}

void SiteEditorTest::verifyTrustsForEverySiteOfTheHost_data()
{
    QTest::addColumn<bool>("sftp"); // else FTP with explicit TLS to vsftpd with a self-signed certificate
    QTest::addColumn<bool>("ok");   // else Cancel ends the editor
    // Gives four rows, each protocol once with OK and once with Cancel. They share the Verify part
    // and differ in how the editor is left.
    for (const bool sftp : {true, false}) {
        QTest::addRow("%s, OK", sftp ? "sftp" : "ftps") << sftp << true;
        QTest::addRow("%s, Cancel", sftp ? "sftp" : "ftps") << sftp << false;
    }
}

// Verify's one Yes is for the list's other sites of the same server, port and protocol too (for a
// certificate: those over TLS): the question names them, and OK stores it in them as it keeps the
// editor's own; Cancel drops it with the fields. Sites of another port or protocol are not named.
void SiteEditorTest::verifyTrustsForEverySiteOfTheHost()
{
    QFETCH(bool, sftp);
    QFETCH(bool, ok);
    std::string skipReason;
    // Both kinds of server are used through their common base from here on. The conversions are
    // written out because the two branches of the conditional must have one type.
    const std::unique_ptr<FtpPeer> peer = sftp
        ? std::unique_ptr<FtpPeer>(SshdPeer::start(skipReason))
        : std::unique_ptr<FtpPeer>(VsftpdPeer::start(skipReason, {ConnectSettings::Encryption::Explicit, nullptr}));
    if (!peer)
        QSKIP(skipReason.c_str());
    peer->put("album/version.txt", "2.1.50\r\n");
    const ConnectSettings reach = peer->connectSettings();
    // A peer has either a pin or a host key, and the other text is empty, so joining them gives
    // the one that counts. The same trick serves below for the sites: a joined text that is empty
    // proves both parts empty.
    const std::string fingerprint = reach.tlsPin + reach.hostKey; // the peer's own, one of them
    const char* protocol = sftp ? "sftp" : "ftp";
    struct Listed
    {
        const char* name;
        // Added to the server's port when the site is built: 1 makes it a different port on the
        // same host.
        int portAfter; // 0: the server's own port
        const char* protocol;
        const char* encryption;
        bool named;
    };
    // named tells both whether the question must list the site and whether OK must store the trust
    // in it. "Plain" is left out for a different reason in each run: under SFTP its protocol
    // differs, under FTP with TLS it uses no encryption and so has no certificate to trust.
    const Listed listed[] = {{"Club", 0, protocol, "explicit", true},
                             {"Family", 0, protocol, "explicit", true},
                             {"Other port", 1, protocol, "explicit", false},
                             {"Plain", 0, "ftp", "none", false}};
    // Owns the sites; the dialog is handed plain pointers to them. It is declared before dlg and
    // therefore outlives it, and as each site has its own allocation, its address stays the same
    // while the vector grows.
    std::vector<std::unique_ptr<CSiteInfo>> owned;
    std::vector<CSiteInfo*> others;
    for (const Listed& each : listed) {
        owned.push_back(std::make_unique<CSiteInfo>(each.name, "127.0.0.1", peer->port() + each.portAfter, 1,
                                                    peer->user(), peer->password(), "album"));
        owned.back()->m_protocol = each.protocol;
        owned.back()->m_encryption = each.encryption;
        others.push_back(owned.back().get());
    }

    RecordingMessageBoxes boxes;
    boxes.yesNoAnswers = {true};
    CSiteDlg dlg(boxes);
    // Must come before Verify, whose question names the sites of this list.
    dlg.setOtherSites(others);
    dlg.m_strName = "Album";
    dlg.m_strServer = "127.0.0.1";
    dlg.m_nPort = peer->port();
    dlg.m_strUser = peer->user();
    dlg.m_strPassword = peer->password();
    dlg.m_strPath = "album";
    dlg.m_protocol = protocol;
    dlg.m_encryption = sftp ? "none" : "explicit";
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QTest::mouseClick(dlg.findChild<QPushButton*>("verifyButton"), Qt::LeftButton);

    QCOMPARE(boxes.boxes.size(), std::size_t(2));
    const QString question = boxes.boxes.front().text;
    const QString kind = sftp ? QStringLiteral("host key") : QStringLiteral("certificate");
    // Compared up to its last character: the names stand in the order of the list, and "Other
    // port" and "Plain" would show up between them if they were taken in by mistake.
    QVERIFY2(question.endsWith(QStringLiteral("\n\nTrust this %1 for the site \"Album\" and for the other sites of this "
                                              "server and port, \"Club\", \"Family\"? Choose Yes only if you know it "
                                              "is the server's own; these sites then accept it, and only it, from now on.")
                                   .arg(kind)),
             qPrintable(question));
    QVERIFY2(boxes.boxes.back().text.startsWith(QStringLiteral("Verification succeeded. Ormiva version is 2.1.50")),
             qPrintable(boxes.boxes.back().text));
    // The Yes has been given and Verify has succeeded, but the other sites must still be
    // untouched: until OK the trust lives in the editor alone, so that Cancel has nothing to undo.
    for (const auto& site : owned)
        QCOMPARE(site->m_tlsPin + site->m_hostKey, std::string()); // the fields' until OK

    QTest::mouseClick(dlg.findChild<QPushButton*>(ok ? "okButton" : "cancelButton"), Qt::LeftButton);
    QCOMPARE(dlg.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
    // After OK, "Club" and "Family" hold the server's fingerprint and the other two stay empty.
    // After Cancel all four are empty, although the user said Yes to the question.
    for (std::size_t i = 0; i < owned.size(); ++i)
        QCOMPARE(owned[i]->m_tlsPin + owned[i]->m_hostKey, ok && listed[i].named ? fingerprint : std::string());
}

void SiteEditorTest::albumAddressIsReadBackOrRefused_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("stored");
    QTest::newRow("none") << QString() << true << QString();
    QTest::newRow("http") << QStringLiteral(" http://example.com/album/ ") << true << QStringLiteral("http://example.com/album/");
    QTest::newRow("https") << QStringLiteral("HTTPS://example.com/") << true << QStringLiteral("HTTPS://example.com/");
    QTest::newRow("ftp") << QStringLiteral("ftp://example.com/") << false << QString();
    QTest::newRow("no scheme") << QStringLiteral("example.com") << false << QString();
}

void SiteEditorTest::albumAddressIsReadBackOrRefused()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, stored);
    Editor e;
    e.edit("urlEdit")->setText(typed);
    e.click("okButton");
    // One check for both outcomes: an accepted address closes the editor, a refused one leaves it
    // open with the message and the focus checked at the end.
    QCOMPARE(e.dlg.isVisible(), !accepted);
    if (accepted) {
        QCOMPARE(QString::fromStdString(e.dlg.m_url), stored);
        QVERIFY(e.boxes.boxes.empty());
        return;
    }
    QCOMPARE(e.boxes.texts(), QStringList{"Please enter the album's address starting with http:// or https://, or "
                                          "leave it empty."});
    QCOMPARE(e.dlg.focusWidget(), e.edit("urlEdit"));
}

// A site whose last update kept the release before it (as the update leaves it on a real FTP
// server): Roll back names both versions; No changes nothing, Yes puts the kept release back, and
// a second Roll back finds none.
void SiteEditorTest::rollBackAsksNamingBothVersionsThenPutsTheKeptReleaseBack()
{
    FtpServer server;
    const std::filesystem::path site = server.home() / "album";
    // The state an update from 2.1.50 to 2.1.57 leaves: the new files, the two replaced ones under
    // kept names, and a journal that ties each kept name to its file. The numbers in the journal
    // agree with the contents: 16 bytes for index.php, 23 for new.php, 6 for version.txt, and
    // three entries before "end 3". Change a content and its number together.
    const std::map<std::string, std::string> updated{
        {"version.txt", "2.1.57"},
        {"index.php", "<?php // 2.1.57\n"},
        {"new.php", "<?php // new in 2.1.57\n"},
        {".htupormiva-old-0123abcd-1", "<?php // 2.1.50\n"},
        {".htupormiva-old-0123abcd-2", "2.1.50"},
        {".htupormiva-previous", "upormiva previous 2\nreplaced 16 - .htupormiva-old-0123abcd-1 index.php\n"
                                 "added 23 - new.php\nreplaced 6 - .htupormiva-old-0123abcd-2 version.txt\nend 3\n"},
    };
    for (const auto& [path, bytes] : updated)
        writeFile(site / path, bytes);
    // Reads the site's folder into the same form as updated, so a single comparison finds a file
    // that is missing, left over or altered. It does not go into subfolders; the files here are
    // all at the top.
    const auto tree = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(site))
            files[entry.path().filename().string()] = readFile(entry.path());
        return files;
    };

    Editor e;
    e.edit("serverEdit")->setText(QStringLiteral("127.0.0.1"));
    e.edit("portEdit")->setText(QString::number(server.port()));
    e.edit("userEdit")->setText(QString::fromStdString(server.user()));
    e.edit("passwordEdit")->setText(QString::fromStdString(server.password()));
    e.edit("pathEdit")->setText(QStringLiteral("/album"));
    const QString question = QStringLiteral("Put version 2.1.50 back in place of version 2.1.57 on My Ormiva site?");

    // No answer has been queued, so the recorder says No. The tree must then equal updated to the
    // byte: up to the question the site may be read but not changed.
    e.click("rollbackButton");
    QCOMPARE(e.boxes.boxes.size(), std::size_t(1));
    QCOMPARE(int(e.boxes.boxes[0].kind), int(RecordingMessageBoxes::Box::YesNo));
    QCOMPARE(e.boxes.boxes[0].text, question);
    QCOMPARE(tree(), updated);

    e.boxes.boxes.clear();
    e.boxes.yesNoAnswers = {true};
    e.click("rollbackButton");
    QCOMPARE(e.boxes.texts(), (QStringList{question, "The previous release, version 2.1.50, was put back."}));
    // Everything the update brought is undone: both files have their old contents, new.php, which
    // the update had added, is gone, and so are the kept files and the journal. That is why the
    // third click finds nothing to put back.
    QCOMPARE(tree(), (std::map<std::string, std::string>{{"version.txt", "2.1.50"}, {"index.php", "<?php // 2.1.50\n"}}));
    QVERIFY(e.dlg.isVisible());
    QVERIFY(e.button("rollbackButton")->isEnabled());

    e.boxes.boxes.clear();
    e.click("rollbackButton");
    QCOMPARE(e.boxes.texts(), QStringList{"There is no previous release to put back: the site keeps none."});
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

// A rollback killed half way (its journal there, the page back, version.txt not): Roll back
// finishes it, and says that this was the rollback, not that the site keeps none.
void SiteEditorTest::rollBackFinishingARollbackAKilledRunLeftSaysSo()
{
    FtpServer server;
    const std::filesystem::path site = server.home() / "album";
    // index.php already has its old content and its kept copy is gone, though the previous journal
    // still lists it; the kept version.txt waits to be put back. The rollback journal is what
    // marks this as a rollback under way. Going on must therefore cope with an entry whose kept
    // file has already been moved.
    for (const auto& [path, bytes] : std::map<std::string, std::string>{
             {"version.txt", "2.1.57"},
             {"index.php", "<?php // 2.1.50\n"},
             {".htupormiva-old-0123abcd-2", "2.1.50"},
             {".htupormiva-rollback", "upormiva rollback\n"},
             {".htupormiva-previous", "upormiva previous 2\nreplaced 16 - .htupormiva-old-0123abcd-1 index.php\n"
                                      "replaced 6 - .htupormiva-old-0123abcd-2 version.txt\nend 2\n"}})
        writeFile(site / path, bytes);

    Editor e;
    e.edit("serverEdit")->setText(QStringLiteral("127.0.0.1"));
    e.edit("portEdit")->setText(QString::number(server.port()));
    e.edit("userEdit")->setText(QString::fromStdString(server.user()));
    e.edit("passwordEdit")->setText(QString::fromStdString(server.password()));
    e.edit("pathEdit")->setText(QStringLiteral("/album"));
    e.click("rollbackButton");

    // The one box is the report: a rollback already begun is finished without asking again. A
    // YesNo box would appear in this list and, with no answer queued, would be answered No.
    QCOMPARE(e.boxes.texts(), QStringList{"Finished the rollback that an earlier run of this site began: version "
                                          "2.1.50 is back in place."});
    QCOMPARE(int(e.boxes.boxes[0].kind), int(RecordingMessageBoxes::Box::Information));
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(site))
        files[entry.path().filename().string()] = readFile(entry.path());
    // Both journals and the kept copy have to be gone as well, or a later Roll back would find
    // traces of a release to put back.
    QCOMPARE(files, (std::map<std::string, std::string>{{"version.txt", "2.1.50"}, {"index.php", "<?php // 2.1.50\n"}}));
}

// Makes a main() that creates the QApplication the widgets need and runs the slots. The .moc file
// is included below it because a class with Q_OBJECT is defined in this source file and not in a
// header; its generated code needs the full class above it.
QTEST_MAIN(SiteEditorTest)
#include "SiteEditorTest.moc"
