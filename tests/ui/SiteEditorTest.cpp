// The site editor: its defaults, the read-back of the port and the server, and Verify against a
// real FTP server on 127.0.0.1.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QPushButton>
#include <QTest>

#include "BuildConfig.h"
#include "tests/net/SilentListener.h"
#include "tests/support/FtpServer.h"
#include "tests/ui/RecordingMessageBoxes.h"
#include "tests/ui/WindowDriver.h"
#include "ui/CSiteDlg.h"

namespace {

struct Editor
{
    RecordingMessageBoxes boxes;
    CSiteDlg dlg{boxes};

    Editor()
    {
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    }
    QLineEdit* edit(const char* name) { return dlg.findChild<QLineEdit*>(name); }
    QPushButton* button(const char* name) { return dlg.findChild<QPushButton*>(name); }
    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
};

} // namespace

class SiteEditorTest : public QObject
{
    Q_OBJECT

private slots:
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
};

void SiteEditorTest::opensWithTheDefaults()
{
    Editor e;
    QCOMPARE(e.dlg.windowTitle(), QStringLiteral("Ormiva location"));
    QVERIFY(!e.dlg.windowIcon().isNull());
    QCOMPARE(e.edit("nameEdit")->text(), QStringLiteral("My Ormiva site"));
    QCOMPARE(e.edit("serverEdit")->text(), QStringLiteral(UPORMIVA_DEFAULT_SERVER));
    QCOMPARE(e.edit("portEdit")->text(), QStringLiteral("21"));
    QVERIFY(e.dlg.findChild<QCheckBox*>("passiveCheck")->isChecked());
    QCOMPARE(e.edit("userEdit")->text(), QStringLiteral("anonymous"));
    QCOMPARE(e.edit("passwordEdit")->text(), QStringLiteral(UPORMIVA_DEFAULT_PASSWORD));
    QCOMPARE(e.edit("passwordEdit")->echoMode(), QLineEdit::Password);
    QCOMPARE(e.edit("pathEdit")->text(), QStringLiteral("public_html"));
    QCOMPARE(e.dlg.focusWidget(), e.edit("nameEdit"));
    QVERIFY(e.button("okButton")->isDefault());
    QCOMPARE(e.dlg.findChild<QSpinBox*>("connectionsSpin")->value(), 4);
    QCOMPARE(e.dlg.findChild<QLabel*>("connectionsLabel")->buddy(), e.dlg.findChild<QSpinBox*>("connectionsSpin"));
    QCOMPARE(tabOrder(&e.dlg), (QStringList{"nameEdit", "serverEdit", "portEdit", "passiveCheck", "userEdit",
                                            "passwordEdit", "pathEdit", "connectionsSpin", "verifyButton", "okButton",
                                            "cancelButton"}));
}

// The template's sizes were made for a narrower font than the desktop's: a label or a caption
// that does not fit is cut off on screen.
void SiteEditorTest::everyTextFitsItsControl()
{
    Editor e;
    for (QLabel* label : e.dlg.findChildren<QLabel*>())
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    for (QPushButton* button : e.dlg.findChildren<QPushButton*>())
        QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
}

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
    e.edit("nameEdit")->setFocus();
    e.click("okButton");
    QCOMPARE(e.boxes.boxes.size(), std::size_t(1));
    QCOMPARE(e.boxes.boxes[0].kind, RecordingMessageBoxes::Box::Error);
    QCOMPARE(e.boxes.boxes[0].owner, &e.dlg);
    QVERIFY(e.dlg.isVisible());
    QCOMPARE(e.dlg.result(), int(QDialog::Rejected));
    QCOMPARE(e.dlg.focusWidget(), e.edit("portEdit"));
}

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
    QTest::keyClicks(port, "a1-2 b3+");
    QCOMPARE(port->text(), QStringLiteral("123"));
    QTest::keyClick(port, Qt::Key_Backspace);
    QCOMPARE(port->text(), QStringLiteral("12"));
}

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

    e.edit("serverEdit")->setText(QStringLiteral("ftp.example.org"));
    e.click("okButton");
    QCOMPARE(e.dlg.result(), int(QDialog::Accepted));
}

void SiteEditorTest::okReadsEveryField()
{
    RecordingMessageBoxes boxes;
    CSiteDlg dlg(boxes);
    dlg.m_strName = "Album";
    dlg.m_strServer = "ftp.album.example";
    dlg.m_nPort = 2100;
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
    QTest::newRow("twelve in the list, left alone") << 12 << 8 << 0 << 12;
    QTest::newRow("twelve in the list, changed") << 12 << 8 << 2 << 2;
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
        spin->selectAll();
        QTest::keyClicks(spin, QString::number(typed));
        QTest::keyClick(spin, Qt::Key_Tab);
    }
    QTest::mouseClick(dlg.findChild<QPushButton*>("okButton"), Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_connections, readBack);
}

void SiteEditorTest::verify_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<int>("kind"); // -1: no box
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("textIsPrefix");
    const int error = RecordingMessageBoxes::Box::Error;
    const int information = RecordingMessageBoxes::Box::Information;
    const QString failed = QStringLiteral("Error downloading version.txt : ");
    QTest::newRow("version line") << "site" << "secret" << true << information
                                  << "Verification succeeded. Ormiva version is 1.3.120" << false;
    QTest::newRow("absolute path") << "/site" << "secret" << true << information
                                   << "Verification succeeded. Ormiva version is 1.3.120" << false;
    QTest::newRow("empty first line") << "blankfirst" << "secret" << true << information
                                      << "Verification succeeded. Ormiva version is " << false;
    QTest::newRow("empty file") << "empty" << "secret" << true << -1 << "" << false;
    QTest::newRow("no such path") << "no/such dir" << "secret" << true << error
                                  << "Unable to set FTP directory to no/such dir" << false;
    QTest::newRow("no version.txt") << "bare" << "secret" << true << error << failed << true;
    QTest::newRow("wrong password") << "site" << "wrong-pw" << true << error << failed << true;
    QTest::newRow("server down") << "site" << "secret" << false << error << failed << true;
}

void SiteEditorTest::verify()
{
    QFETCH(QString, path);
    QFETCH(QString, password);
    QFETCH(bool, serverUp);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(bool, textIsPrefix);

    FtpServer server;
    writeFile(server.home() / "site" / "version.txt", "1.3.120\r\nsecond line\r\n");
    writeFile(server.home() / "blankfirst" / "version.txt", "\r\n1.3.5\r\n");
    writeFile(server.home() / "empty" / "version.txt", "");
    std::filesystem::create_directories(server.home() / "bare");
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
    e.boxes.onBox = [&](const RecordingMessageBoxes::Box&) {
        waitingWhileBoxOpen = QGuiApplication::overrideCursor() != nullptr
            && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
    };
    e.click("verifyButton");

    QVERIFY(e.dlg.isVisible());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    if (kind < 0) {
        QVERIFY2(e.boxes.boxes.empty(), qPrintable(e.boxes.texts().join('|')));
        return;
    }
    QCOMPARE(e.boxes.boxes.size(), std::size_t(1));
    const RecordingMessageBoxes::Box& box = e.boxes.boxes[0];
    QCOMPARE(int(box.kind), kind);
    QCOMPARE(box.owner, &e.dlg);
    QVERIFY(waitingWhileBoxOpen);
    if (textIsPrefix) {
        QVERIFY2(box.text.startsWith(text) && box.text.size() > text.size(), qPrintable(box.text));
        QVERIFY(!box.text.contains(password));
    } else {
        QCOMPARE(box.text, text);
    }
}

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
    qint64 verifyingSince = -1, lastTurn = -1, longestGap = 0, commandAt = -1;
    bool stayedInVerify = false;
    clock.start();
    everyTurn(&e.dlg, [&] {
        if (e.button("verifyButton")->isEnabled())
            return commandAt < 0; // Verify has not begun
        const qint64 now = clock.elapsed();
        if (verifyingSince < 0)
            verifyingSince = now;
        else
            longestGap = std::max(longestGap, now - lastTurn);
        lastTurn = now;
        if (now - verifyingSince < 700)
            return true;
        // What must not start or end anything while Verify runs.
        e.dlg.OnVerify();
        e.dlg.accept();
        QTest::keyClick(e.edit("nameEdit"), Qt::Key_Return);
        stayedInVerify = e.dlg.isVisible() && !e.button("verifyButton")->isEnabled();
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
    e.click("verifyButton");
    QCOMPARE(e.boxes.texts(), QStringList{QStringLiteral("Verification succeeded. Ormiva version is 1.3.120")});
    e.click("okButton");
    QVERIFY(!e.dlg.isVisible());
    QCOMPARE(e.dlg.result(), int(QDialog::Accepted));
}

QTEST_MAIN(SiteEditorTest)
#include "SiteEditorTest.moc"
