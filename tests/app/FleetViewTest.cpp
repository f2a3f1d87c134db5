// The main window as the view of a fleet: sorting and filtering change the view only, every action
// finds its site by its row, the counts and the latest release under and above the list, rows that
// take what Verify and Roll back learnt, the check at open, and the save of many passwords at Close.
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>

#include "app/CUpdaterDlg.h"
#include "app/OpenCheckSetting.h"
#include "app/SiteList.h"
#include "sites/CSiteInfo.h"
#include "sites/MemorySecretStore.h"
#include "tests/net/SilentListener.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/ui/RecordingMessageBoxes.h"
#include "tests/ui/ReleaseFolder.h"
#include "tests/ui/WindowDriver.h"
#include "ui/CProgressDlg.h"

namespace {

std::string section(int n, const std::string& name, const std::string& server, int port, const std::string& path,
                    const std::string& login = "User=user\r\n")
{
    return "[Site" + std::to_string(n) + "]\r\nName=" + name + "\r\nServer=" + server + "\r\nPort=" + std::to_string(port)
        + "\r\nPassive=1\r\n" + login + "Path=" + path + "\r\n\r\n";
}

std::string ftpLogin(const FtpServer& ftp)
{
    return "User=" + ftp.user() + "\r\nPassword=" + ftp.password() + "\r\n";
}

// The secret store of the tests, which notes what the window shows while each password goes in.
class WatchedStore : public MemorySecretStore
{
public:
    bool write(const std::string& listPath, const std::string& entry, const std::string& label, const std::string& secret,
               std::string& error) override
    {
        if (notice != nullptr)
            shownWhileWriting << notice->text();
        waitCursorWhileWriting = waitCursorWhileWriting
            && QGuiApplication::overrideCursor() != nullptr
            && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
        return MemorySecretStore::write(listPath, entry, label, secret, error);
    }

    QLabel* notice = nullptr;
    QStringList shownWhileWriting;
    bool waitCursorWhileWriting = true;
};

// The main window on a site list file of its own.
struct Window
{
    TempDir dir;
    std::filesystem::path listPath = dir / "upormiva.ini";
    WatchedStore store;
    RecordingMessageBoxes boxes;
    std::string releaseUrl = "http://127.0.0.1:1/ormiva";
    std::unique_ptr<CUpdaterDlg> dlg;

    explicit Window(const std::string& file, std::string release = {})
    {
        if (!release.empty())
            releaseUrl = std::move(release);
        writeFile(listPath, file);
        std::filesystem::permissions(listPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        open();
    }
    void open()
    {
        dlg = std::make_unique<CUpdaterDlg>(store, boxes, listPath.string(), releaseUrl);
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QApplication::setActiveWindow(dlg.get());
    }
    SiteList* list() { return dlg->findChild<SiteList*>("siteList"); }
    QLabel* label(const char* name) { return dlg->findChild<QLabel*>(name); }
    void click(const char* name) { QTest::mouseClick(dlg->findChild<QPushButton*>(name), Qt::LeftButton); }
    void clickHeader(int column)
    {
        QHeaderView* header = list()->header();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                                 header->height() / 2));
    }
    void filter(const QString& text) { dlg->findChild<QLineEdit*>("filterEdit")->setText(text); }
    // The rows in view, top to bottom: one column of each.
    QStringList shown(int column = SiteList::NameColumn)
    {
        QStringList texts;
        for (int i = 0; i < list()->count(); ++i)
            if (!list()->item(i)->isHidden())
                texts << list()->item(i)->text(column);
        return texts;
    }
    int viewRowOf(const QString& name)
    {
        for (int i = 0; i < list()->count(); ++i)
            if (list()->item(i)->text(SiteList::NameColumn) == name)
                return i;
        return -1;
    }
    QStringList records()
    {
        QStringList names;
        for (int i = 0; i < dlg->sites().GetSiteCount(); ++i)
            names << QString::fromStdString(dlg->sites().GetSite(i)->m_strName);
        return names;
    }
    QStringList selected()
    {
        QStringList names;
        for (QTreeWidgetItem* row : list()->selectedItems())
            names << row->text(SiteList::NameColumn);
        names.sort();
        return names;
    }
    void checkAndWait()
    {
        click("checkButton");
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->checking(), 30000);
    }
    // Edit on the row of name, with steps in the editor.
    void edit(const QString& name, std::function<void(QWidget*)> steps)
    {
        clickRow(list(), viewRowOf(name));
        auto done = whenModal("CSiteDlg", std::move(steps));
        click("editButton");
        QVERIFY(*done);
    }
    QString row(const QString& name)
    {
        const QTreeWidgetItem* item = list()->item(viewRowOf(name));
        return item->text(SiteList::InstalledColumn) + " " + item->text(SiteList::StateColumn);
    }
};

void clickIn(QWidget* editor, const char* button)
{
    QTest::mouseClick(editor->findChild<QPushButton*>(button), Qt::LeftButton);
}

void setField(QWidget* editor, const char* edit, const QString& text)
{
    editor->findChild<QLineEdit*>(edit)->setText(text);
}

} // namespace

class FleetViewTest : public QObject
{
    Q_OBJECT

private slots:
    void actionsFindTheirSiteOnASortedFilteredView();
    void theServerColumnTellsServersOnOneHostApart_data();
    void theServerColumnTellsServersOnOneHostApart();
    void aCheckAtOpenFillsTheCountsAndTheLatestRelease();
    void rowsTakeWhatVerifyAndRollBackLearnt();
    void closingWithNewPasswordsSaysSoWhileTheyAreSaved();
};

// Sorted by name the other way and filtered, Edit, Remove and Update act on the rows clicked;
// the records, the run and the saved list keep list order; a third click goes back to it.
void FleetViewTest::actionsFindTheirSiteOnASortedFilteredView()
{
    std::string file;
    const QStringList names{"Alpha", "Beta", "Gamma", "Delta", "Epsilon"};
    for (int i = 0; i < names.size(); ++i)
        file += section(i + 1, names[i].toStdString(), "ftp" + std::to_string(i + 1) + ".example", 21, "/");
    Window w(file);
    w.clickHeader(SiteList::NameColumn);
    QCOMPARE(w.shown(), (QStringList{"Alpha", "Beta", "Delta", "Epsilon", "Gamma"}));
    w.clickHeader(SiteList::NameColumn);
    QCOMPARE(w.shown(), (QStringList{"Gamma", "Epsilon", "Delta", "Beta", "Alpha"}));
    w.filter(QStringLiteral("ta"));
    QCOMPARE(w.shown(), (QStringList{"Delta", "Beta"}));
    w.filter(QStringLiteral("FTP5"));
    QCOMPARE(w.shown(), QStringList{"Epsilon"});
    QCOMPARE(w.label("countsLabel")->text(), QStringLiteral("5 sites: 0 up to date, 0 need the update, 0 failed, "
                                                            "5 not checked (1 shown)"));
    w.filter(QStringLiteral("ta"));

    w.edit(QStringLiteral("Beta"), [](QWidget* editor) {
        setField(editor, "nameEdit", QStringLiteral("Beta renamed"));
        clickIn(editor, "okButton");
    });
    QCOMPARE(w.records(), (QStringList{"Alpha", "Beta renamed", "Gamma", "Delta", "Epsilon"}));
    QCOMPARE(w.dlg->sites().GetSite(1)->m_strServer, std::string("ftp2.example"));

    clickRow(w.list(), w.viewRowOf(QStringLiteral("Delta")));
    w.click("removeButton");
    QCOMPARE(w.records(), (QStringList{"Alpha", "Beta renamed", "Gamma", "Epsilon"}));
    QCOMPARE(w.shown(), QStringList{"Beta renamed"});
    // The row above went out of view with the filter: the one in view is the next to act on.
    QCOMPARE(w.list()->currentItem()->text(SiteList::NameColumn), QStringLiteral("Beta renamed"));

    // A focused row the filter hides is no longer the one Edit and Remove act on.
    w.filter(QString());
    clickRow(w.list(), w.viewRowOf(QStringLiteral("Gamma")));
    w.filter(QStringLiteral("ta"));
    QCOMPARE(w.list()->currentItem(), nullptr);
    QVERIFY(!w.dlg->findChild<QPushButton*>("removeButton")->isEnabled());
    QVERIFY(!w.dlg->findChild<QPushButton*>("editButton")->isEnabled());

    // Update takes the selected rows in list order, whatever the view's.
    w.filter(QString());
    QCOMPARE(w.shown(), (QStringList{"Gamma", "Epsilon", "Beta renamed", "Alpha"}));
    clickRow(w.list(), 0);
    clickRow(w.list(), 1, Qt::ControlModifier);
    clickRow(w.list(), 3, Qt::ControlModifier);
    std::vector<CSiteInfo*> handed;
    auto opened = whenModal("CProgressDlg", [&](QWidget* window) {
        auto* progress = static_cast<CProgressDlg*>(window);
        handed = progress->sites();
        QObject::connect(progress, &CProgressDlg::runFinished, progress,
                         [progress] { QTimer::singleShot(0, progress, [progress] { progress->done(0); }); });
    });
    w.click("updateButton");
    QVERIFY(*opened);
    const CSiteArray& sites = w.dlg->sites();
    QCOMPARE(handed, (std::vector<CSiteInfo*>{sites.GetSite(0), sites.GetSite(2), sites.GetSite(3)}));

    w.clickHeader(SiteList::NameColumn);
    QCOMPARE(w.shown(), w.records());
    w.click("closeButton");
    const std::string saved = readFile(w.listPath);
    const auto at = [&](const char* name) { return saved.find(std::string("Name=") + name + "\r\n"); };
    QVERIFY(at("Alpha") < at("Beta renamed") && at("Beta renamed") < at("Gamma") && at("Gamma") < at("Epsilon"));
    QCOMPARE(at("Delta"), std::string::npos);
}

void FleetViewTest::theServerColumnTellsServersOnOneHostApart_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("shown");
    QTest::newRow("FTP at its port") << "" << 21 << "albums.example";
    QTest::newRow("FTP elsewhere") << "" << 2121 << "albums.example:2121";
    QTest::newRow("explicit TLS at FTP's port") << "Encryption=explicit\r\n" << 21 << "albums.example";
    QTest::newRow("implicit TLS at its port") << "Encryption=implicit\r\n" << 990 << "ftps://albums.example";
    QTest::newRow("implicit TLS at FTP's port") << "Encryption=implicit\r\n" << 21 << "ftps://albums.example:21";
    QTest::newRow("SFTP at its port") << "Protocol=sftp\r\n" << 22 << "sftp://albums.example";
    QTest::newRow("SFTP elsewhere") << "Protocol=sftp\r\n" << 2222 << "sftp://albums.example:2222";
}

void FleetViewTest::theServerColumnTellsServersOnOneHostApart()
{
    QFETCH(QString, keys);
    QFETCH(int, port);
    QFETCH(QString, shown);
    Window w(section(1, "Album", "albums.example", port, "/", "User=user\r\n" + keys.toStdString()));
    QCOMPARE(w.shown(SiteList::ServerColumn), QStringList{shown});
    // An edit that moves the site to another port shows the new one.
    w.edit(QStringLiteral("Album"), [](QWidget* editor) {
        setField(editor, "portEdit", QStringLiteral("4021"));
        clickIn(editor, "okButton");
    });
    QCOMPARE(w.shown(SiteList::ServerColumn).front().section(QLatin1Char(':'), -1), QStringLiteral("4021"));
}

// With the setting on, the window checks every site once it is up: the counts, the latest
// release, a state sort and the selection of those that need the update follow. Close during
// such a check closes at once.
void FleetViewTest::aCheckAtOpenFillsTheCountsAndTheLatestRelease()
{
    const auto off = qScopeGuard([] { setCheckSitesAtOpen(false); });
    FtpServer ftp;
    writeFile(ftp.home() / "current" / "version.txt", "1.3.200\r\n");
    writeFile(ftp.home() / "old" / "version.txt", "1.3.100\r\n");
    writeFile(ftp.home() / "older" / "version.txt", "1.3.90\r\n");
    HttpServer http;
    publishRelease(http.root() / "ormiva", "1.3.200", {{"index.php", "<?php echo 'album'; ?>\n"}});
    const std::string file = section(1, "Current", "127.0.0.1", ftp.port(), "current", ftpLogin(ftp))
        + section(2, "Old", "127.0.0.1", ftp.port(), "old", ftpLogin(ftp))
        + section(3, "Missing", "127.0.0.1", ftp.port(), "missing", ftpLogin(ftp))
        + section(4, "Older", "127.0.0.1", ftp.port(), "older", ftpLogin(ftp));
    setCheckSitesAtOpen(false);
    Window w(file, http.url("/ormiva"));
    QCoreApplication::processEvents();
    QVERIFY(!w.dlg->checking());
    auto* atOpen = w.dlg->findChild<QCheckBox*>("checkAtOpenCheck");
    QVERIFY(!atOpen->isChecked());
    QCOMPARE(w.label("latestLabel")->text(), QStringLiteral("Latest release not checked yet"));
    QCOMPARE(w.label("countsLabel")->text(), QStringLiteral("4 sites: 0 up to date, 0 need the update, 0 failed, "
                                                            "4 not checked"));
    clickIndicator(atOpen);
    QVERIFY(checkSitesAtOpen());
    w.click("closeButton");

    w.open();
    QTRY_VERIFY_WITH_TIMEOUT(w.row(QStringLiteral("Current")) == QStringLiteral("1.3.200 up to date"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.dlg->checking(), 30000);
    QVERIFY(w.dlg->findChild<QCheckBox*>("checkAtOpenCheck")->isChecked());
    QVERIFY2(w.label("latestLabel")->text().startsWith(QStringLiteral("Latest release 1.3.200, checked ")),
             qPrintable(w.label("latestLabel")->text()));
    QCOMPARE(w.label("countsLabel")->text(), QStringLiteral("4 sites: 1 up to date, 2 need the update, 1 failed"));
    // The reason in a column of its own.
    const QString reason = w.list()->item(w.viewRowOf(QStringLiteral("Missing")))->text(SiteList::ReasonColumn);
    QVERIFY2(reason.startsWith(QStringLiteral("Error: Unable to set FTP directory to missing")), qPrintable(reason));

    w.clickHeader(SiteList::StateColumn);
    QCOMPARE(w.shown(SiteList::StateColumn), (QStringList{"failed", "needs update", "needs update", "up to date"}));
    QCOMPARE(w.shown(), (QStringList{"Missing", "Old", "Older", "Current"})); // alike: in list order
    w.click("selectNeedingButton");
    QCOMPARE(w.selected(), (QStringList{"Old", "Older"}));
    w.filter(QStringLiteral("older"));
    w.click("selectNeedingButton");
    QCOMPARE(w.selected(), QStringList{"Older"});
    w.click("closeButton");
    QVERIFY(!w.dlg->isVisible());

    // A site that never answers: Close ends the check at open and the window at once.
    SilentListener silent;
    writeFile(w.listPath, section(1, "Silent", "127.0.0.1", silent.port(), "album", ftpLogin(ftp)));
    w.open();
    QTRY_VERIFY(w.dlg->checking());
    QElapsedTimer closing;
    closing.start();
    w.click("closeButton");
    QTRY_VERIFY_WITH_TIMEOUT(!w.dlg->isVisible(), 10000);
    QVERIFY2(closing.elapsed() < 5000, "Close waited for the silent server");
}

// Verify's answer reaches the row only when OK keeps the fields it was learnt with; what Roll back
// put back reaches it whether the editor ends with OK or Cancel.
void FleetViewTest::rowsTakeWhatVerifyAndRollBackLearnt()
{
    FtpServer ftp;
    const std::filesystem::path album = ftp.home() / "album";
    for (const auto& [path, bytes] : std::map<std::string, std::string>{
             {"version.txt", "2.1.57"},
             {"index.php", "<?php // 2.1.57\n"},
             {".htupormiva-old-0123abcd-1", "<?php // 2.1.50\n"},
             {".htupormiva-old-0123abcd-2", "2.1.50"},
             // As an update leaves it: each kept copy's size and hash, which rollback checks first.
             {".htupormiva-previous",
              "upormiva previous 2\n"
              "replaced 16 1a5fa28a77106488c8fc8ddec509306d1a545eef72967382fcaab344c6a3f34e .htupormiva-old-0123abcd-1 index.php\n"
              "replaced 6 c0631e5d958f2e4cfd86b6b1dc06aeb188d9b1f395a61884f8c9bf1713d98819 .htupormiva-old-0123abcd-2 version.txt\n"
              "end 2\n"}})
        writeFile(album / path, bytes);
    writeFile(ftp.home() / "elsewhere" / "version.txt", "2.1.40");
    HttpServer http;
    publishRelease(http.root() / "ormiva", "2.1.57", {{"index.php", "<?php echo 'album'; ?>\n"}});
    Window w(section(1, "Album", "127.0.0.1", ftp.port(), "album", ftpLogin(ftp)), http.url("/ormiva"));
    w.checkAndWait();
    QCOMPARE(w.row(QStringLiteral("Album")), QStringLiteral("2.1.57 up to date"));

    // Verified at another folder, then OK with the site's own: nothing learnt of this site.
    w.edit(QStringLiteral("Album"), [](QWidget* editor) {
        setField(editor, "pathEdit", QStringLiteral("elsewhere"));
        clickIn(editor, "verifyButton");
        setField(editor, "pathEdit", QStringLiteral("album"));
        clickIn(editor, "okButton");
    });
    QCOMPARE(w.row(QStringLiteral("Album")), QStringLiteral("2.1.57 up to date"));

    // Roll back, then Cancel: the site has the release put back all the same.
    w.boxes.yesNoAnswers = {true};
    w.edit(QStringLiteral("Album"), [](QWidget* editor) {
        clickIn(editor, "rollbackButton");
        clickIn(editor, "cancelButton");
    });
    QCOMPARE(readFile(album / "version.txt"), std::string("2.1.50"));
    QCOMPARE(w.row(QStringLiteral("Album")), QStringLiteral("2.1.50 needs update"));

    // Verify, then Cancel: the fields were not kept, nor is their answer.
    writeFile(album / "version.txt", "2.1.57");
    w.edit(QStringLiteral("Album"), [](QWidget* editor) {
        clickIn(editor, "verifyButton");
        clickIn(editor, "cancelButton");
    });
    QCOMPARE(w.row(QStringLiteral("Album")), QStringLiteral("2.1.50 needs update"));
    // Verify, then OK with the same fields: the row takes its answer.
    w.edit(QStringLiteral("Album"), [](QWidget* editor) {
        clickIn(editor, "verifyButton");
        clickIn(editor, "okButton");
    });
    QCOMPARE(w.row(QStringLiteral("Album")), QStringLiteral("2.1.57 up to date"));
    // A Verify that fails, kept with OK: failed, and why.
    w.edit(QStringLiteral("Album"), [](QWidget* editor) {
        setField(editor, "pathEdit", QStringLiteral("gone"));
        clickIn(editor, "verifyButton");
        clickIn(editor, "okButton");
    });
    QCOMPARE(w.row(QStringLiteral("Album")), QStringLiteral(" failed"));
    QVERIFY(!w.list()->item(0)->text(SiteList::ReasonColumn).isEmpty());
}

// Many new passwords take the secret store a while: the wait cursor and a line say so meanwhile.
void FleetViewTest::closingWithNewPasswordsSaysSoWhileTheyAreSaved()
{
    std::string file;
    for (int i = 1; i <= 20; ++i)
        file += section(i, "Album " + std::to_string(i), "ftp.example", 21, "/",
                        "User=user\r\nPassword=new-" + std::to_string(i) + "\r\n");
    Window w(file);
    w.store.notice = w.label("noticeLabel");
    w.click("closeButton");
    QVERIFY(!w.dlg->isVisible());
    QCOMPARE(w.store.shownWhileWriting.size(), 20);
    QCOMPARE(w.store.shownWhileWriting.front(), QStringLiteral("Saving passwords…"));
    QVERIFY(w.store.waitCursorWhileWriting);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

QTEST_MAIN(FleetViewTest)
#include "FleetViewTest.moc"
