// The progress window around real runs: a release folder on a local HTTP server, a site on a
// local FTP server, and the window's button, Esc, close box and Enter in every state.
#include <set>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTreeWidget>
#include <QTest>
#include <QTimer>

#include "sites/CSiteInfo.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/FtpServer.h"
#include "tests/net/SilentListener.h"
#include "tests/support/HttpServer.h"
#include "tests/ui/RecordingMessageBoxes.h"
#include "tests/ui/ReleaseFolder.h"
#include "tests/ui/WindowDriver.h"
#include "ui/CProgressDlg.h"

namespace {

// The files of a release by relative path: five fixed ones, plus extraFiles pictures of 3000 bytes
// each. package(12) therefore has 17 entries, a number the progress bar checks depend on.
std::map<std::string, std::string> package(int extraFiles = 0)
{
    // The logo holds zero bytes, so its length of 16 is given; without it the string would end at
    // the first zero.
    std::map<std::string, std::string> files{
        {"index.php", "<?php include 'lib/main.php'; ?>\n"},
        {"lib/main.php", "<?php echo 'album'; ?>\n"},
        {"img/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"style.css", "body { margin: 0 }\n"},
        {"version.txt", "1.3.200\r\n"},
    };
    for (int i = 0; i < extraFiles; ++i)
        files["photos/p" + std::to_string(i) + ".jpg"] = std::string(3000, char('a' + i % 26));
    return files;
}

QString toQt(const std::string& text)
{
    return QString::fromStdString(text);
}

// Release 1.3.200 on the HTTP server, one site at 1.3.100 on the FTP server.
struct Run
{
    // The members down to dlg are declared in the order they are needed. The window gets pointers
    // and references to sites and boxes, so it comes after them and is destroyed before them.
    HttpServer http;
    FtpServer ftp;
    RecordingMessageBoxes boxes;
    std::vector<std::unique_ptr<CSiteInfo>> owned;
    std::vector<CSiteInfo*> sites;
    std::unique_ptr<CProgressDlg> dlg;

    // The old version.txt goes into "site" whatever path is. A path such as "missing" therefore
    // names a folder the FTP server does not have, and the run fails there.
    explicit Run(const std::map<std::string, std::string>& files = package(), const std::string& path = "site", int mode = 0)
    {
        publishRelease(http.root() / "ormiva", "1.3.200", files);
        writeFile(ftp.home() / "site" / "version.txt", "1.3.100");
        owned.push_back(std::make_unique<CSiteInfo>("Album", "127.0.0.1", ftp.port(), 1, ftp.user(), ftp.password(), path));
        sites.push_back(owned.back().get());
        dlg = std::make_unique<CProgressDlg>(&sites, mode, boxes, http.url("/ormiva"));
    }
    QPushButton* button() { return dlg->findChild<QPushButton*>("closeButton"); }
    QLineEdit* edit(const char* name) { return dlg->findChild<QLineEdit*>(name); }
    QPlainTextEdit* log() { return dlg->findChild<QPlainTextEdit*>("logEdit"); }
    // The Cancel command as the user gives it.
    void command(const QString& how)
    {
        // Esc goes to the widget that has the focus, as a real key press would, and to the window
        // itself when none has it. Any other word than the first two, such as "close box", closes
        // the window.
        if (how == "button")
            QTest::mouseClick(button(), Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(dlg->focusWidget() ? dlg->focusWidget() : dlg.get(), Qt::Key_Escape);
        else
            dlg->close();
    }
    // Calls action once the run has returned, from the window's own loop. action is to close
    // the window; when it does not, leftOpen says so and the window is ended all the same.
    void afterRun(std::function<void()> action)
    {
        // runFinished is emitted while the run is still on the stack, so the zero timer puts
        // action off to a later turn of the loop. Both steps are tied to the window that dlg holds
        // now: a test that replaces dlg has to do so before it calls this.
        QObject::connect(dlg.get(), &CProgressDlg::runFinished, dlg.get(), [this, action] {
            QTimer::singleShot(0, dlg.get(), [this, action] {
                action();
                // Without this, a window that action failed to close would keep exec() from
                // returning and the test would hang. The result is the same Rejected that a proper
                // close gives, so tests have to check leftOpen as well as the result of exec().
                if (dlg->isVisible()) {
                    leftOpen = true;
                    dlg->done(QDialog::Rejected);
                }
            });
        });
    }
    bool leftOpen = false;
    // A box whose own text is text, the summary below it or not.
    bool boxShown(const QString& text) const
    {
        // section() gives the part before the separator, or the whole text when there is no
        // separator. "Operation canceled\n\nSummary: 0 updated, ..." is thus compared as
        // "Operation canceled".
        for (const QString& shown : boxes.texts()) {
            if (shown.section(QStringLiteral("\n\nSummary: "), 0, 0) == text)
                return true;
        }
        return false;
    }
    // Paths relative to the site's folder, without any version.txt, since the constructor puts one
    // there itself. An empty result means that no file of the release has arrived.
    std::vector<std::string> uploadedFiles() const
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(ftp.home() / "site"))
            if (entry.is_regular_file() && entry.path().filename() != "version.txt")
                files.push_back(entry.path().lexically_relative(ftp.home() / "site").string());
        return files;
    }
};

// Rows for the tests that give the Cancel command in each of its three ways; the values are the
// words Run::command() takes.
void addHowColumn()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("button") << "button";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("close box") << "close box";
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is not a test: it
// fills the table of rows for the test of the same name, which then runs once for each row.
class ProgressWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void opensWithTheTemplate();
    void closingBeforeTheStartTimerRunsNothing_data();
    void closingBeforeTheStartTimerRunsNothing();
    void runShowsCancelWhileBusyAndStaysOpenWithItsLog();
    void cancelDuringTheUploadStopsAtTheNextFile();
    void cancelCommandsWhileBusyAndAfter_data();
    void cancelCommandsWhileBusyAndAfter();
    void enterDoesNothingWhileBusyAndClosesAfter();
    void errorBoxComesBeforeItsLogLine();
    void windowAnswersWhileAServerIsSilent_data();
    void windowAnswersWhileAServerIsSilent();
    void unknownHostKeyIsAskedAboutOnce_data();
    void unknownHostKeyIsAskedAboutOnce();
    void oneAnswerTrustsEverySiteOfTheHost();
    void aRowForEachSiteShowsItsStage();
    void theLogFollowsItsNewestLineUnlessScrolledUp();
    void anErrorOfAnotherSiteNamesIt();
    void keepGoingNeverWaitsOnABox_data();
    void keepGoingNeverWaitsOnABox();
};

// The window is neither shown nor executed here, so the checks see what the constructor leaves
// behind.
void ProgressWindowTest::opensWithTheTemplate()
{
    RecordingMessageBoxes boxes;
    std::vector<CSiteInfo*> none;
    CProgressDlg dlg(&none, 0, boxes, "http://127.0.0.1:1/ormiva");
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Updating Ormiva"));
    QVERIFY(!dlg.windowIcon().isNull());
    QCOMPARE(dlg.findChild<QPushButton*>("closeButton")->text(), QStringLiteral("Close"));
    QVERIFY(dlg.findChild<QLineEdit*>("siteEdit")->isReadOnly());
    QVERIFY(dlg.findChild<QLineEdit*>("operationEdit")->isReadOnly());
    auto* log = dlg.findChild<QPlainTextEdit*>("logEdit");
    // The log takes typing, unlike the two fields above it. Other tests rely on this when they
    // type into it and expect the next append to wipe the text out.
    QVERIFY(!log->isReadOnly());
    QCOMPARE(log->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(tabOrder(&dlg), (QStringList{"siteEdit", "operationEdit", "siteStates", "logEdit", "closeButton"}));
    QCOMPARE(dlg.m_nBusy, 0);
    QVERIFY(dlg.m_strLog.empty());
}

void ProgressWindowTest::closingBeforeTheStartTimerRunsNothing_data()
{
    addHowColumn();
}

// The command is queued before exec() and is carried out when the window's loop first turns, ahead
// of the run. All three ways must then end the window at once, with no log, no box and no request
// to the release server.
void ProgressWindowTest::closingBeforeTheStartTimerRunsNothing()
{
    QFETCH(QString, how);
    Run r;
    QTimer::singleShot(0, r.dlg.get(), [&] { r.command(how); });
    QCOMPARE(r.dlg->exec(), int(QDialog::Rejected));
    QVERIFY(!r.leftOpen);
    QTest::qWait(150); // a start timer left running would fire here
    QVERIFY(r.dlg->m_strLog.empty());
    QVERIFY(r.boxes.boxes.empty());
    // The server's own count shows that not even the version was asked for. It is read after the
    // wait, so a late start would still be noticed.
    QCOMPARE(r.http.requestCount("/ormiva/version.txt"), 0);
}

// A whole successful update, watched from inside the window's loop: the button's caption while
// busy, the state once the run is over, then the box, the log, the fields and the files on the
// server.
void ProgressWindowTest::runShowsCancelWhileBusyAndStaysOpenWithItsLog()
{
    Run r;
    QStringList busyCaptions;
    bool typed = false;
    everyTurn(r.dlg.get(), [&] {
        // Turns before the run starts and after it ends are passed over, so only captions of the
        // busy window are collected. Returning true asks for a further turn.
        if (r.dlg->m_nBusy == 0)
            return true;
        busyCaptions << r.button()->text();
        // What the user types into the log is gone at the next append.
        const std::string& log = r.dlg->m_strLog;
        // The text is typed between two known log lines, after the connection and before "Found".
        // That leaves at least one append still to come, which has to remove it.
        if (!typed && log.find("Connected successfully.") != std::string::npos && log.find("Found") == std::string::npos) {
            typed = true;
            QTest::keyClicks(r.log(), "typed by hand");
        }
        return true;
    });
    // These are taken in afterRun(), before the click that closes the window. After exec() the
    // window is hidden and could no longer show that it had stayed open.
    bool visible = false;
    int busy = -1;
    QString caption, shownLog;
    r.afterRun([&] {
        visible = r.dlg->isVisible();
        busy = r.dlg->m_nBusy;
        caption = r.button()->text();
        shownLog = r.log()->toPlainText();
        QTest::mouseClick(r.button(), Qt::LeftButton);
    });
    QCOMPARE(r.dlg->exec(), int(QDialog::Rejected));
    QVERIFY(!r.leftOpen);

    QVERIFY(!busyCaptions.isEmpty());
    QCOMPARE(busyCaptions.removeDuplicates(), qsizetype(busyCaptions.size() - 1));
    QCOMPARE(busyCaptions.first(), QStringLiteral("Cancel"));
    QVERIFY(visible);
    QCOMPARE(busy, 0);
    QCOMPARE(caption, QStringLiteral("Close"));
    QVERIFY(typed);
    // The field holds LF where the log string holds CR LF, so the line ends are evened out first.
    // Full equality also proves that the typed text is gone.
    QCOMPARE(shownLog, toQt(r.dlg->m_strLog).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QVERIFY(shownLog.contains(QStringLiteral("Latest Ormiva version is 1.3.200")));
    QVERIFY(shownLog.contains(QStringLiteral("Success. Ormiva updated successfully.")));
    QCOMPARE(r.boxes.boxes.size(), std::size_t(1));
    QCOMPARE(r.boxes.boxes[0].kind, RecordingMessageBoxes::Box::Information);
    QCOMPARE(r.boxes.boxes[0].text,
             QStringLiteral("Operation completed successfully\n\nSummary: 1 updated, 0 up to date, 0 failed, 0 not tried."));
    QCOMPARE(r.boxes.boxes[0].owner, r.dlg.get());
    // The summary is the last line of the log, directly below the success line, and has the same
    // counts as the box.
    QVERIFY(shownLog.endsWith(QStringLiteral("Success. Ormiva updated successfully.\n"
                                             "Summary: 1 updated, 0 up to date, 0 failed, 0 not tried.\n")));
    QCOMPARE(r.edit("siteEdit")->text(), QStringLiteral("Album (127.0.0.1 as user)"));
    QCOMPARE(r.edit("operationEdit")->text(), QStringLiteral("Operation completed successfully"));

    QCOMPARE(readFile(r.ftp.home() / "site" / "version.txt"), std::string("1.3.200"));
    QVERIFY(std::filesystem::exists(r.ftp.home() / "site" / "lib" / "main.php"));
    QVERIFY(std::filesystem::exists(r.ftp.home() / "site" / "img" / "logo.png"));
    // custom.css is not one of package()'s files, yet it has to be on the site after the update.
    QVERIFY(std::filesystem::exists(r.ftp.home() / "site" / "custom.css"));
    // The borrowed site is the same object, unchanged.
    QCOMPARE(r.sites, (std::vector<CSiteInfo*>{r.owned[0].get()}));
    QCOMPARE(r.owned[0]->m_strName, std::string("Album"));
    QCOMPARE(r.owned[0]->m_strPath, std::string("site"));
}

// Cancel is pressed on the first turn that shows an upload. The window has to stay open until the
// run has wound up, no file of the release may be on the site, and nothing may claim success.
void ProgressWindowTest::cancelDuringTheUploadStopsAtTheNextFile()
{
    Run r(package(6));
    bool pressed = false, cancelRequested = false, stayedOpen = false;
    QString uploading;
    everyTurn(r.dlg.get(), [&] {
        // pressed keeps this to a single click. The operation's text is kept as well, so a failure
        // can say which upload was on screen when Cancel was pressed.
        if (!pressed && r.edit("operationEdit")->text().startsWith(QStringLiteral("Uploading"))) {
            pressed = true;
            uploading = r.edit("operationEdit")->text();
            QTest::mouseClick(r.button(), Qt::LeftButton);
            // The click is delivered before mouseClick() returns, so the flag and the window's
            // state can be read straight after it.
            cancelRequested = r.dlg->m_bCancel;
            stayedOpen = r.dlg->isVisible();
        }
        return !pressed;
    });
    QString caption;
    r.afterRun([&] {
        caption = r.button()->text();
        QTest::mouseClick(r.button(), Qt::LeftButton);
    });
    QCOMPARE(r.dlg->exec(), int(QDialog::Rejected));
    QVERIFY(!r.leftOpen);

    QVERIFY(pressed);
    QVERIFY(cancelRequested);
    QVERIFY(stayedOpen);
    QCOMPARE(caption, QStringLiteral("Close"));
    QVERIFY2(r.uploadedFiles().empty(), qPrintable(uploading));
    // The site still carries its old version number, so a canceled update does not pass for a
    // finished one.
    QCOMPARE(readFile(r.ftp.home() / "site" / "version.txt"), std::string("1.3.100"));
    QVERIFY(!r.boxShown(QStringLiteral("Operation completed successfully")));
    QVERIFY(r.dlg->m_strLog.find("Success.") == std::string::npos);
}

void ProgressWindowTest::cancelCommandsWhileBusyAndAfter_data()
{
    addHowColumn();
}

// The same command means two things: while the run is busy it only asks for a cancel, and once the
// run is over it closes the window. Each row gives it three times in all, twice during the run and
// once after.
void ProgressWindowTest::cancelCommandsWhileBusyAndAfter()
{
    QFETCH(QString, how);
    Run r;
    bool given = false, openAfterFirst = false, openAfterSecond = false, cancelRequested = false;
    everyTurn(r.dlg.get(), [&] {
        if (r.dlg->m_nBusy == 0)
            return true;
        given = true;
        // The second command comes while the first cancel is still pending. It must not close the
        // window under the running update either.
        r.command(how);
        openAfterFirst = r.dlg->isVisible();
        r.command(how);
        openAfterSecond = r.dlg->isVisible();
        cancelRequested = r.dlg->m_bCancel;
        // Once is enough: false ends the watching, and the run is left to notice the cancel by
        // itself.
        return false;
    });
    bool visibleAfterRun = false;
    r.afterRun([&] {
        visibleAfterRun = r.dlg->isVisible();
        r.command(how);
    });
    QCOMPARE(r.dlg->exec(), int(QDialog::Rejected));
    QVERIFY(!r.leftOpen);

    QVERIFY(given);
    QVERIFY(openAfterFirst);
    QVERIFY(openAfterSecond);
    QVERIFY(cancelRequested);
    QVERIFY(visibleAfterRun);
    QVERIFY(r.boxShown(QStringLiteral("Operation canceled")));
    QVERIFY(r.dlg->m_strLog.find("--- Operation canceled ---") != std::string::npos);
    QCOMPARE(readFile(r.ftp.home() / "site" / "version.txt"), std::string("1.3.100"));
}

// Enter must not act as Cancel while the run is busy, though the button has the focus and a dialog
// normally passes Enter on to its default button. After the run the same key on the same button
// closes the window.
void ProgressWindowTest::enterDoesNothingWhileBusyAndClosesAfter()
{
    Run r;
    // cancelRequested starts as true, the wrong answer, so the check below can pass only if the
    // flag was really read during the run.
    bool pressed = false, cancelRequested = true, stayedOpen = false;
    everyTurn(r.dlg.get(), [&] {
        if (r.dlg->m_nBusy == 0)
            return true;
        pressed = true;
        r.button()->setFocus();
        // Return and the keypad's Enter are separate keys in Qt, and both are tried: on the
        // focused button, on a read-only field and on the window itself.
        QTest::keyClick(r.button(), Qt::Key_Return);
        QTest::keyClick(r.edit("siteEdit"), Qt::Key_Enter);
        QTest::keyClick(r.dlg.get(), Qt::Key_Return);
        cancelRequested = r.dlg->m_bCancel;
        stayedOpen = r.dlg->isVisible();
        return false;
    });
    r.afterRun([&] {
        r.button()->setFocus();
        QTest::keyClick(r.button(), Qt::Key_Return);
    });
    QCOMPARE(r.dlg->exec(), int(QDialog::Rejected));
    QVERIFY(!r.leftOpen);

    QVERIFY(pressed);
    QVERIFY(!cancelRequested);
    QVERIFY(stayedOpen);
    QVERIFY(r.boxShown(QStringLiteral("Operation completed successfully")));
}

// The site's path names a folder that is not on the server, so the run fails after the login. The
// error has to reach the user in a box first and the log only after that.
void ProgressWindowTest::errorBoxComesBeforeItsLogLine()
{
    Run r(package(), "missing");
    QString logWhileBoxOpen;
    // The callback runs at the moment the box would be open, so this is the log a user would see
    // behind it.
    r.boxes.onBox = [&](const RecordingMessageBoxes::Box&) { logWhileBoxOpen = r.log()->toPlainText(); };
    r.afterRun([&] { QTest::mouseClick(r.button(), Qt::LeftButton); });
    QCOMPARE(r.dlg->exec(), int(QDialog::Rejected));
    QVERIFY(!r.leftOpen);

    // One box in all: a run that ends with this error does not open a second one for its summary.
    QCOMPARE(r.boxes.boxes.size(), std::size_t(1));
    QCOMPARE(r.boxes.boxes[0].kind, RecordingMessageBoxes::Box::Error);
    QCOMPARE(r.boxes.boxes[0].owner, r.dlg.get());
    // The server's reply after the separator, and the hint on a line of its own.
    QCOMPARE(r.boxes.boxes[0].text, QStringLiteral("Error: Unable to set FTP directory to missing : 550 No such file or "
                                                   "directory.\nCheck the site's Path in the site editor.\n"));
    QVERIFY(logWhileBoxOpen.contains(QStringLiteral("Connected successfully.")));
    QVERIFY(!logWhileBoxOpen.contains(QStringLiteral("Error:")));
    // Once the box is gone, its text stands in the log word for word, followed by the summary that
    // counts the site as failed.
    QVERIFY(r.log()->toPlainText().endsWith(r.boxes.boxes[0].text
                                            + QStringLiteral("Summary: 0 updated, 0 up to date, 1 failed, 0 not tried.\n")));
}

// Six rows: each of the three commands, once with a silent release server and once with a silent
// site.
void ProgressWindowTest::windowAnswersWhileAServerIsSilent_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("siteSilent"); // else the release folder
    for (const char* how : {"button", "escape", "close box"}) {
        QTest::newRow(qPrintable(QStringLiteral("release, %1").arg(how))) << how << false;
        QTest::newRow(qPrintable(QStringLiteral("site, %1").arg(how))) << how << true;
    }
}

// A server that never answers leaves the window alive: it keeps taking events (and repainting)
// while the run waits, and Cancel ends the run at once, as a Cancel before a site does. The
// bounds are wide of the goals (an event every 100 ms, the end within a second).
void ProgressWindowTest::windowAnswersWhileAServerIsSilent()
{
    QFETCH(QString, how);
    QFETCH(bool, siteSilent);
    SilentListener silent;
    Run r;
    // A site's port can be changed in its record before the run starts. The release address is
    // given to the window's constructor, so the other case needs a new window, built before
    // anything is attached to it below.
    if (siteSilent)
        r.owned[0]->m_nPort = silent.port();
    else
        r.dlg = std::make_unique<CProgressDlg>(&r.sites, 0, r.boxes,
                                               "http://127.0.0.1:" + std::to_string(silent.port()) + "/ormiva");
    // The operation's text tells when the run has reached the silent server. Only its beginning is
    // compared, as an address can follow.
    const QString waitingFor = siteSilent ? QStringLiteral("Connecting to 127.0.0.1")
                                          : QStringLiteral("Obtaining latest available Ormiva version from");

    // Counts the paint events of the widget it is installed on. Returning false lets each event
    // through, so the field is still painted as usual.
    struct Painted : QObject
    {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::Paint;
            return false;
        }
    } painted;
    r.edit("operationEdit")->installEventFilter(&painted);

    QElapsedTimer clock;
    // -1 stands for "not yet". commandAt also steers the loop: while it is negative, the watching
    // goes on.
    qint64 waitingSince = -1, lastTurn = -1, longestGap = 0, commandAt = -1, endedAt = -1;
    int paintsBefore = 0, paintsWhileWaiting = 0;
    clock.start();
    everyTurn(r.dlg.get(), [&] {
        // Turns outside the wait are not measured. They only decide whether to go on, which is so
        // until the command has been given.
        if (r.dlg->m_nBusy == 0 || !r.edit("operationEdit")->text().startsWith(waitingFor))
            return commandAt < 0;
        const qint64 now = clock.elapsed();
        // The first turn of the wait sets the starting point; each later one is compared with the
        // turn before it. Turns at 200, 210 and 260 ms, say, give a longest gap of 50 ms.
        if (waitingSince < 0) {
            waitingSince = now;
            paintsBefore = painted.count;
        } else {
            longestGap = std::max(longestGap, now - lastTurn);
        }
        lastTurn = now;
        r.edit("operationEdit")->update(); // asks for a repaint, which only a live window gives
        // The wait is watched for a full second before the command is given, which leaves time to
        // see whether events and repaints keep coming.
        if (now - waitingSince < 1000)
            return true;
        // Only paints since the wait began count: with 12 at its start and 40 now, the result is
        // 28.
        paintsWhileWaiting = painted.count - paintsBefore;
        commandAt = now;
        r.command(how);
        return false;
    });
    r.afterRun([&] {
        endedAt = clock.elapsed();
        QTest::mouseClick(r.button(), Qt::LeftButton);
    });
    QCOMPARE(r.dlg->exec(), int(QDialog::Rejected));
    QVERIFY(!r.leftOpen);

    // Checked first because the figures below mean nothing if the command was never given: the gap
    // would still be 0 and would pass.
    QVERIFY2(commandAt >= 0, "the window never reached the wait");
    QVERIFY2(longestGap < 500, qPrintable(QStringLiteral("%1 ms without an event").arg(longestGap)));
    QVERIFY2(paintsWhileWaiting >= 3, qPrintable(QStringLiteral("%1 repaints in a second").arg(paintsWhileWaiting)));
    QVERIFY2(endedAt - commandAt < 5000, qPrintable(QStringLiteral("ended %1 ms after Cancel").arg(endedAt - commandAt)));
    // A single box, and the same one whichever server was silent: the site counts as not tried,
    // not as failed.
    QCOMPARE(r.boxes.texts(),
             QStringList{QStringLiteral("Operation canceled\n\nSummary: 0 updated, 0 up to date, 0 failed, 1 not tried.")});
    QVERIFY(QString::fromStdString(r.dlg->m_strLog)
                .endsWith(QStringLiteral("\r\n\r\n--- Operation canceled ---\r\n"
                                         "Summary: 0 updated, 0 up to date, 0 failed, 1 not tried.\r\n")));
    QCOMPARE(readFile(r.ftp.home() / "site" / "version.txt"), std::string("1.3.100"));
}

// Four rows: each kind of peer with the answer yes and with the answer no. The text is only the
// beginning of the last box, since what follows, such as the fingerprint, differs from peer to
// peer.
void ProgressWindowTest::unknownHostKeyIsAskedAboutOnce_data()
{
    QTest::addColumn<bool>("sftp"); // else FTP with explicit TLS to vsftpd with a self-signed certificate
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("kind"); // of the box after the question
    QTest::addColumn<QString>("text");
    for (const bool sftp : {true, false}) {
        const char* peer = sftp ? "sftp" : "ftps explicit";
        QTest::addRow("%s trusted", peer) << sftp << true << int(RecordingMessageBoxes::Box::Information)
                                          << "Operation completed successfully";
        QTest::addRow("%s not trusted", peer)
            << sftp << false << int(RecordingMessageBoxes::Box::Error)
            << (sftp ? "Error: An error occured accessing FTP : The host key of 127.0.0.1 is not known yet: ED25519 "
                       "key SHA256:"
                     : "Error: An error occured accessing FTP : The certificate of 127.0.0.1 is not trusted: SSL "
                       "certificate problem: self-signed certificate");
    }
}

// An update over SFTP, or FTP over TLS, of a site that has never trusted its server's host key
// or certificate: the run asks once; yes stores the fingerprint in the borrowed record (which the
// main window saves at Close) and updates the site in the same run, no fails it before the
// password was sent.
void ProgressWindowTest::unknownHostKeyIsAskedAboutOnce()
{
    QFETCH(bool, sftp);
    QFETCH(bool, answer);
    QFETCH(int, kind);
    QFETCH(QString, text);
    std::string skipReason;
    const std::unique_ptr<FtpPeer> peer = sftp
        ? std::unique_ptr<FtpPeer>(SshdPeer::start(skipReason))
        : std::unique_ptr<FtpPeer>(VsftpdPeer::start(skipReason, {ConnectSettings::Encryption::Explicit, nullptr}));
    // Without a peer there is nothing to test against, and the reason that start() gave is
    // reported with the skip.
    if (!peer)
        QSKIP(skipReason.c_str());
    const ConnectSettings reach = peer->connectSettings();
    // One of the two strings is empty, so joining them gives the one in use without asking which
    // protocol this is.
    const std::string fingerprint = reach.tlsPin + reach.hostKey; // the peer's own, one of them
    HttpServer http;
    publishRelease(http.root() / "ormiva", "1.3.200", package());
    peer->put("site/version.txt", "1.3.100");
    CSiteInfo site("Album", "127.0.0.1", peer->port(), 1, peer->user(), peer->password(), "site");
    site.m_protocol = sftp ? "sftp" : "ftp";
    site.m_encryption = sftp ? "none" : "explicit";
    std::vector<CSiteInfo*> sites{&site};
    RecordingMessageBoxes boxes;
    // A single answer is laid in, for the single question expected.
    boxes.yesNoAnswers = {answer};
    CProgressDlg dlg(&sites, 0, boxes, http.url("/ormiva"));
    // The window is closed one turn after the run has finished, without a click, so that exec()
    // returns.
    QObject::connect(&dlg, &CProgressDlg::runFinished, &dlg, [&] { QTimer::singleShot(0, &dlg, [&] { dlg.reject(); }); });
    dlg.exec();

    // The question and the result, nothing else. A second question for the same server would make
    // it three.
    QCOMPARE(boxes.boxes.size(), std::size_t(2));
    const RecordingMessageBoxes::Box& question = boxes.boxes[0];
    QCOMPARE(question.kind, RecordingMessageBoxes::Box::YesNo);
    QCOMPARE(question.owner, &dlg);
    const QString trustLine = sftp ? QStringLiteral("\n\nTrust this host key for the site \"Album\"?")
                                   : QStringLiteral("\n\nTrust this certificate for the site \"Album\"?");
    // For a host key everything before the trust line is known and is compared whole. For a
    // certificate the reason in the middle comes from the TLS library, so only the beginning and
    // the part from the pin on are fixed.
    if (sftp)
        QCOMPARE(question.text.left(question.text.indexOf(trustLine)),
                 QStringLiteral("The host key of 127.0.0.1 is not known yet.\n\nKey type: ED25519\nFingerprint: ")
                     + toQt(fingerprint));
    else
        QVERIFY2(question.text.startsWith(QStringLiteral("The certificate of 127.0.0.1 could not be verified: "))
                     && question.text.contains(QStringLiteral("\nPin: ") + toQt(fingerprint) + trustLine),
                 qPrintable(question.text));
    QVERIFY2(question.text.endsWith(trustLine
                                    + QStringLiteral(" Choose Yes only if you know it is the server's own; the site "
                                                     "then accepts it, and only it, from now on.")),
             qPrintable(question.text));
    QCOMPARE(int(boxes.boxes[1].kind), kind);
    QVERIFY2(boxes.boxes[1].text.startsWith(text), qPrintable(boxes.boxes[1].text + "\n" + toQt(dlg.m_strLog)));
    // Joined as above: after yes exactly the peer's fingerprint is stored and the other field is
    // still empty; after no both are empty.
    QCOMPARE(site.m_tlsPin + site.m_hostKey, answer ? fingerprint : std::string());
    QCOMPARE(readFile(peer->home() / "site" / "version.txt"), std::string(answer ? "1.3.200" : "1.3.100"));
    // Compared with answer rather than just verified, so the same line checks that the entry is
    // there after yes and missing after no.
    QCOMPARE(dlg.m_strLog.find("Trusted for this site: ") != std::string::npos, answer);
    if (sftp)
        QCOMPARE(dlg.m_strLog.find("Trusted for this site: ED25519 key " + fingerprint + "\r\n") != std::string::npos,
                 answer);
    // The server's own log is the witness for the login: it mentions one after yes only. After no,
    // the connection ended before any name or password was offered.
    QCOMPARE(peer->log().find(sftp ? "password for" : "\"USER ") != std::string::npos, answer);
}

// Four sites of one SFTP server in a run, four at once: the one question names the other three
// (and the list's site of that host outside the run), the others connect without a box, and all
// four update; the host's site outside the run gets the key once the run is over, the list's
// sites of another port or protocol do not.
void ProgressWindowTest::oneAnswerTrustsEverySiteOfTheHost()
{
    std::string skipReason;
    const auto sshd = SshdPeer::start(skipReason);
    if (!sshd)
        QSKIP(skipReason.c_str());
    HttpServer http;
    publishRelease(http.root() / "ormiva", "1.3.200", package());
    // One site of the list: how it differs from the others, whether the run updates it, and
    // whether the single answer has to cover it too.
    struct Listed
    {
        const char* name;
        int portAfter; // 0: the server's own port
        const char* protocol;
        bool inRun;
        bool trusted;
    };
    // Trust goes by protocol, host and port together. "Outside" shares all three and is covered
    // without being in the run; the last two rows each differ in one of them and must be left
    // alone.
    const Listed listed[] = {
        {"Anna", 0, "sftp", true, true},       {"Bert", 0, "sftp", true, true},
        {"Cleo", 0, "sftp", true, true},       {"Dora", 0, "sftp", true, true},
        {"Outside", 0, "sftp", false, true},   {"Other port", 1, "sftp", false, false},
        {"Plain FTP", 0, "ftp", false, false},
    };
    std::vector<std::unique_ptr<CSiteInfo>> owned;
    std::vector<CSiteInfo*> list;
    std::vector<CSiteInfo*> run;
    // Setup and checks both get a site's folder from its index here, so the two cannot drift
    // apart.
    const auto pathOf = [](std::size_t i) { return "site" + std::to_string(i); };
    for (const Listed& each : listed) {
        // The size is read before the new record is added, so the first site gets "site0" and
        // index i in owned always belongs to "site" + i.
        const std::string path = pathOf(owned.size());
        sshd->put(path + "/version.txt", "1.3.100");
        owned.push_back(std::make_unique<CSiteInfo>(each.name, "127.0.0.1", sshd->port() + each.portAfter, 1,
                                                    sshd->user(), sshd->password(), path));
        owned.back()->m_protocol = each.protocol;
        // owned keeps the records alive; list and run only point to them. A key stored through
        // either one is therefore seen in the checks on owned.
        list.push_back(owned.back().get());
        if (each.inRun)
            run.push_back(owned.back().get());
    }
    RecordingMessageBoxes boxes;
    boxes.yesNoAnswers = {true};
    CProgressDlg dlg(&run, 0, boxes, http.url("/ormiva"));
    // The window is built with the run's four sites only. The whole list has to be handed over
    // before exec(), or the question could not name "Outside".
    dlg.setListSites(list);
    QObject::connect(&dlg, &CProgressDlg::runFinished, &dlg, [&] { QTimer::singleShot(0, &dlg, [&] { dlg.reject(); }); });
    dlg.exec();

    // Four connections at once, but one question and one result. The sites that wait for the
    // answer must not open boxes of their own.
    QCOMPARE(boxes.boxes.size(), std::size_t(2));
    const QString question = boxes.boxes[0].text;
    QCOMPARE(boxes.boxes[0].kind, RecordingMessageBoxes::Box::YesNo);
    // Only the part from the trust line on is searched for names, as that is where the question
    // says whom the answer covers.
    const QString trustLine = question.mid(question.indexOf(QStringLiteral("\n\nTrust this host key")));
    QVERIFY2(trustLine.contains(QStringLiteral("\" and for the other sites of this server and port, \""))
                 && trustLine.endsWith(QStringLiteral("? Choose Yes only if you know it is the server's own; these "
                                                      "sites then accept it, and only it, from now on.")),
             qPrintable(question));
    for (const Listed& each : listed)
        QCOMPARE(trustLine.count(u'"' + QString::fromUtf8(each.name) + u'"'), each.trusted ? 1 : 0);
    QCOMPARE(boxes.boxes[1].text,
             QStringLiteral("Operation completed successfully\n\nSummary: 4 updated, 0 up to date, 0 failed, 0 not tried."));
    for (std::size_t i = 0; i < owned.size(); ++i) {
        const Listed& each = listed[i];
        // Key and version are checked apart: "Outside" has to have the key although it was not
        // updated and still says 1.3.100.
        QCOMPARE(owned[i]->m_hostKey, each.trusted ? sshd->hostKeyFingerprint() : std::string());
        QCOMPARE(owned[i]->m_tlsPin, std::string());
        const std::string version = readFile(sshd->home() / pathOf(i) / "version.txt");
        QCOMPARE(version, std::string(each.inRun ? "1.3.200" : "1.3.100"));
    }
    std::size_t trustLines = 0;
    // Moving one character past each find keeps the loop from finding the same entry again. The
    // result is one line for each site in the run; "Outside" gets its key without a line.
    for (std::size_t at = 0; (at = dlg.m_strLog.find("Trusted for this site: ", at)) != std::string::npos; ++at)
        ++trustLines;
    QCOMPARE(trustLines, std::size_t(4));
}

// The run names its sites first, then says where each stands; the rows show it as it comes.
void ProgressWindowTest::aRowForEachSiteShowsItsStage()
{
    // No run takes place here: the test calls the window's display methods itself, as a run would,
    // and reads the rows back after each call.
    RecordingMessageBoxes boxes;
    std::vector<CSiteInfo*> none;
    CProgressDlg dlg(&none, 0, boxes, "http://127.0.0.1:1/ormiva");
    auto* table = dlg.findChild<QTreeWidget*>("siteStates");
    // Each row as "name: stage", taken from the first two columns, so that one comparison covers
    // both the order of the rows and their text.
    const auto rows = [table] {
        QStringList shown;
        for (int i = 0; i < table->topLevelItemCount(); ++i)
            shown << table->topLevelItem(i)->text(0) + ": " + table->topLevelItem(i)->text(1);
        return shown;
    };
    dlg.showSites({"Alpha", "Beta", "Gamma"});
    QCOMPARE(rows(), (QStringList{"Alpha: waiting", "Beta: waiting", "Gamma: waiting"}));

    // One call and the text its row should show afterwards. number and count matter for Uploading
    // only; the other stages pass zeros.
    struct Step
    {
        std::size_t index;
        SiteStage stage;
        std::size_t number, count;
        QString shown;
    };
    // The sites take turns, as they do when several are updated at once, and a row shows whatever
    // stage came last: "Gamma" goes from failed to not tried to canceled.
    const Step steps[] = {
        {0, SiteStage::Checking, 0, 0, "checking"},       {0, SiteStage::Uploading, 3, 120, "uploading 3/120"},
        {1, SiteStage::Checking, 0, 0, "checking"},       {1, SiteStage::UpToDate, 0, 0, "up to date"},
        {0, SiteStage::Uploading, 120, 120, "uploading 120/120"}, {0, SiteStage::Done, 0, 0, "done"},
        {2, SiteStage::Failed, 0, 0, "failed"},           {2, SiteStage::NotTried, 0, 0, "not tried"},
        {1, SiteStage::NeedsUpdate, 0, 0, "needs update"}, {2, SiteStage::Canceled, 0, 0, "canceled"},
    };
    const QStringList names{"Alpha", "Beta", "Gamma"};
    QStringList expected = rows();
    for (const Step& step : steps) {
        dlg.showSiteStage(step.index, step.stage, step.number, step.count);
        // Only the row of this step changes in expected while all rows are compared, so a stage
        // written to the wrong site would be caught.
        expected[int(step.index)] = names[int(step.index)] + ": " + step.shown;
        QCOMPARE(rows(), expected);
    }
    dlg.showSiteStage(7, SiteStage::Done, 0, 0); // beyond the list: nothing
    QCOMPARE(rows(), expected);
    // A new list replaces the old one: one row is left, not four.
    dlg.showSites({"Delta"});
    QCOMPARE(rows(), QStringList{"Delta: waiting"});
}

// The field gets what is new at the end: it follows the newest line, and stays where the user
// scrolled to otherwise.
void ProgressWindowTest::theLogFollowsItsNewestLineUnlessScrolledUp()
{
    RecordingMessageBoxes boxes;
    std::vector<CSiteInfo*> none;
    CProgressDlg dlg(&none, 0, boxes, "http://127.0.0.1:1/ormiva");
    // The scroll bar gets its range from the laid-out text, so the window has to be on screen
    // before its values mean anything.
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto* log = dlg.findChild<QPlainTextEdit*>("logEdit");
    QScrollBar* bar = log->verticalScrollBar();
    std::string whole;
    const auto append = [&](int lines) {
        for (int i = 0; i < lines; ++i)
            whole += "line " + std::to_string(whole.size()) + "\r\n";
        dlg.showLog(whole);
        QCoreApplication::processEvents();
    };
    append(200);
    // Without something to scroll, value and maximum would both be 0 and the next check would
    // prove nothing.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // Keeps hold of the first line's block. Setting the whole text anew would create other blocks,
    // so finding the same one later shows that the new lines were added to the text.
    const QTextBlock firstBlock = log->document()->firstBlock();
    append(5);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY2(log->document()->firstBlock() == firstBlock, "the text was replaced, not appended to");
    QCOMPARE(log->toPlainText(), toQt(whole).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

    // Scrolled up, the user reads on undisturbed while lines come in.
    bar->setValue(10);
    // The range grows by the new lines while the position stays at 10, well away from the end.
    append(50);
    QCOMPARE(bar->value(), 10);
    QVERIFY(bar->value() < bar->maximum());
    // Back at the end, it follows again.
    bar->setValue(bar->maximum());
    append(50);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(log->toPlainText(), toQt(whole).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

    // What was typed into the field is gone with the next line.
    QTextCursor end(log->document());
    // The cursor works on the document directly and so does not need the keyboard focus. The field
    // now differs from the log string by "typed", and the next line must bring the two together
    // again.
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("typed"));
    append(1);
    QCOMPARE(log->toPlainText(), toQt(whole).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void ProgressWindowTest::anErrorOfAnotherSiteNamesIt()
{
    RecordingMessageBoxes boxes;
    std::vector<CSiteInfo*> none;
    CProgressDlg dlg(&none, 0, boxes, "http://127.0.0.1:1/ormiva");
    // The site's name goes on a line of its own above the error, and the CR LF of the message
    // becomes the LF that a box shows.
    dlg.showSiteError("Choir gallery", "Error: Unable to set FTP directory to www : 550 No such file.\r\n");
    QCOMPARE(boxes.boxes.size(), std::size_t(1));
    QCOMPARE(boxes.boxes[0].kind, RecordingMessageBoxes::Box::Error);
    QCOMPARE(boxes.boxes[0].owner, &dlg);
    QCOMPARE(boxes.boxes[0].text,
             QStringLiteral("Site \"Choir gallery\":\nError: Unable to set FTP directory to www : 550 No such file.\n"));
}

// Five sites at once, the third with a password the server refuses. With keep-going the failure
// goes to its row and the log while the run goes on, and one box at the end counts it; without,
// the error box comes while the run is busy. Either way the bars show files and sites as they go,
// and a site's bar its bytes too once their total is known: they only grow, to every byte of the
// files sent (all but version.txt, which the run writes itself).
void ProgressWindowTest::keepGoingNeverWaitsOnABox_data()
{
    QTest::addColumn<bool>("keepGoing");
    QTest::newRow("keep going") << true;
    QTest::newRow("stop at the first failure") << false;
}

// One scenario for both settings. Watchers gather what the bars and boxes show during the run, and
// the checks come after exec(), first those shared by both settings, then those of each one.
void ProgressWindowTest::keepGoingNeverWaitsOnABox()
{
    QFETCH(bool, keepGoing);
    HttpServer http;
    FtpServer ftp;
    publishRelease(http.root() / "ormiva", "1.3.200", package(12));
    RecordingMessageBoxes boxes;
    std::vector<std::unique_ptr<CSiteInfo>> owned;
    std::vector<CSiteInfo*> sites;
    // All five sites have the same server and user but folders of their own. Index 2 gets the
    // wrong password, so there are sites before and after the failing one.
    for (int i = 0; i < 5; ++i) {
        const std::string folder = "album" + std::to_string(i);
        writeFile(ftp.home() / folder / "version.txt", "1.3.100");
        owned.push_back(std::make_unique<CSiteInfo>("Album " + std::to_string(i), "127.0.0.1", ftp.port(), 1, ftp.user(),
                                                    i == 2 ? std::string("wrong") : ftp.password(), folder));
        sites.push_back(owned.back().get());
    }
    CProgressDlg dlg(&sites, 0, boxes, http.url("/ormiva"));
    dlg.setKeepGoing(keepGoing);
    std::vector<int> boxesWhileBusy;
    // The busy count at the moment each box opens: 0 means that the run was over, anything else
    // that it was still going.
    boxes.onBox = [&](const RecordingMessageBoxes::Box&) { boxesWhileBusy.push_back(dlg.m_nBusy); };
    auto* table = dlg.findChild<QTreeWidget*>("siteStates");
    auto* runBar = dlg.findChild<QProgressBar*>("runBar");
    QVERIFY(runBar != nullptr);
    // Every value a site's bar and the run's bar take, as they take it.
    std::set<int> fileValues, runValues;
    // The bars can be connected only once the run has filled the table, so this watcher waits for
    // the five rows, connects everything in one go and then stops.
    bool watching = false;
    everyTurn(&dlg, [&] {
        if (watching || table->topLevelItemCount() != 5)
            return !watching;
        watching = true;
        QObject::connect(runBar, &QProgressBar::valueChanged, &dlg, [&](int value) { runValues.insert(value); });
        for (int i = 0; i < 5; ++i) {
            auto* bar = qobject_cast<QProgressBar*>(table->itemWidget(table->topLevelItem(i), 2));
            QObject::connect(bar, &QProgressBar::valueChanged, &dlg, [&, bar](int value) {
                // 0 and the maximum are left out, as a bar that jumped from empty to full would
                // show those too. Only a value in between proves that files were counted one by
                // one.
                if (value > 0 && value < bar->maximum())
                    fileValues.insert(value);
            });
        }
        return false;
    });
    // Every text each site's bar shows, as the window's loop turns.
    std::vector<QStringList> barTexts(5);
    // A second watcher, which goes on for the whole run. It stores a text only when it differs
    // from the last one stored, so each list is the sequence of texts the bar went through.
    everyTurn(&dlg, [&] {
        for (int i = 0; i < table->topLevelItemCount() && i < 5; ++i) {
            auto* bar = qobject_cast<QProgressBar*>(table->itemWidget(table->topLevelItem(i), 2));
            if (bar != nullptr && (barTexts[i].isEmpty() || barTexts[i].back() != bar->text()))
                barTexts[i] << bar->text();
        }
        return true;
    });
    QObject::connect(&dlg, &CProgressDlg::runFinished, &dlg, [&] { QTimer::singleShot(0, &dlg, [&] { dlg.done(0); }); });
    dlg.exec();

    // Twelve pictures of 3000 bytes make 36000, and the four small files add 33 + 23 + 16 + 19 =
    // 91.
    std::size_t packageBytes = 0;
    for (const auto& [name, bytes] : package(12))
        packageBytes += name == "version.txt" ? 0 : bytes.size();
    QCOMPARE(packageBytes, std::size_t(36091)); // 35.2 KB and a little more: the total reads 35.3
    // Captures the files and the KB sent so far. The totals are fixed in the pattern, so a bar
    // that showed any other total would not match at all.
    const QRegularExpression withBytes(QStringLiteral("^(\\d+) of 17 files, (\\d+\\.\\d) of 35\\.3 KB$"));
    for (int i = 0; i < 5; ++i) {
        // Starting below zero lets a first text with 0 files and 0.0 KB pass the comparison.
        double lastSent = -1;
        int lastFiles = -1;
        bool bytesShown = false;
        for (const QString& text : barTexts[i]) {
            const QRegularExpressionMatch match = withBytes.match(text);
            // Texts without bytes are allowed only at the beginning, before the total is known.
            // Once the bytes have been shown, each later text must have them too.
            QVERIFY2(match.hasMatch() || !bytesShown, qPrintable(text + ": the bytes went from the bar"));
            if (!match.hasMatch())
                continue;
            bytesShown = true;
            // Equal figures are fine, since a file can finish without changing the rounded KB, and
            // bytes can move on within one file. Neither figure may ever go back.
            QVERIFY2(match.captured(2).toDouble() >= lastSent && match.captured(1).toInt() >= lastFiles,
                     qPrintable(barTexts[i].join(QStringLiteral(" | "))));
            lastSent = match.captured(2).toDouble();
            lastFiles = match.captured(1).toInt();
        }
        QVERIFY2(i != 2 || !bytesShown, "the refused site sent nothing");
    }

    // Whatever the setting, the refused login has to be visible in the site's row: the stage in
    // the second column, the server's 530 reply in the fourth.
    QCOMPARE(table->topLevelItem(2)->text(1), QStringLiteral("failed"));
    QVERIFY2(table->topLevelItem(2)->text(3).contains(QStringLiteral("530")), qPrintable(table->topLevelItem(2)->text(3)));
    QVERIFY(dlg.m_strLog.find("530") != std::string::npos);
    QVERIFY(!fileValues.empty());
    if (keepGoing) {
        // Exactly one box, opened with the busy count back at 0, so nothing had to be clicked away
        // while the other sites were going on.
        QCOMPARE(boxesWhileBusy, std::vector<int>{0});
        QCOMPARE(boxes.boxes[0].kind, RecordingMessageBoxes::Box::Error);
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("1 site failed. Its row and the log say why.\n\n"
                                                     "Summary: 4 updated, 0 up to date, 1 failed, 0 not tried."));
        // The sites on either side of the failed one all finished, and their bars ended full in
        // files as well as in bytes.
        for (int i : {0, 1, 3, 4}) {
            QCOMPARE(table->topLevelItem(i)->text(1), QStringLiteral("done"));
            auto* bar = qobject_cast<QProgressBar*>(table->itemWidget(table->topLevelItem(i), 2));
            QCOMPARE(bar->maximum(), int(package(12).size()));
            QCOMPARE(bar->value(), bar->maximum());
            QCOMPARE(bar->text(), QStringLiteral("17 of 17 files, 35.3 of 35.3 KB"));
        }
        // The run's bar counts sites that are dealt with, the failed one included, so it gets to 5
        // although only four were updated.
        QCOMPARE(runBar->value(), 5);
        QCOMPARE(runBar->text(), QStringLiteral("5 of 5 sites"));
        // Having passed through 1 and 4 shows that the bar moved site by site and did not jump to
        // the end.
        QVERIFY(runValues.count(1) && runValues.count(4));
        // As one site after another leaves them: the last site, the error the run ended with.
        QCOMPARE(dlg.findChild<QLineEdit*>("siteEdit")->text(), QStringLiteral("Album 4 (127.0.0.1 as user)"));
        QCOMPARE(dlg.findChild<QLineEdit*>("operationEdit")->text(), QStringLiteral("An error occured"));
    } else {
        QVERIFY(!boxesWhileBusy.empty());
        // The first box came up in the middle of the run and carries the server's reply itself,
        // not a count of failures.
        QCOMPARE(boxesWhileBusy.front(), 1);
        QVERIFY(boxes.boxes[0].text.contains(QStringLiteral("530")));
        // The sites already going finished theirs; the fields name where the run ended.
        QCOMPARE(dlg.findChild<QLineEdit*>("siteEdit")->text(), QStringLiteral("Album 2 (127.0.0.1 as user)"));
        QCOMPARE(dlg.findChild<QLineEdit*>("operationEdit")->text(), QStringLiteral("An error occured"));
    }
}

// Creates the QApplication that the widgets need and runs the tests. The moc output is included
// below because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(ProgressWindowTest)
#include "ProgressWindowTest.moc"
