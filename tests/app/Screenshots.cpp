// Takes the README's pictures of the three main windows: app_screenshots OUTDIR, run on a real
// display (xvfb-run -a). The progress window shows a real run against local servers.
#include <QApplication>
#include <QLineEdit>
#include <QTreeWidget>
#include <QTest>
#include <QTimer>

#include "app/CUpdaterDlg.h"
#include "sites/CSiteInfo.h"
#include "sites/MemorySecretStore.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/ui/RecordingMessageBoxes.h"
#include "tests/ui/ReleaseFolder.h"
#include "ui/AppIcon.h"
#include "ui/CProgressDlg.h"
#include "ui/CSiteDlg.h"

namespace {

// The wait also runs the event loop, so a window just shown gets its layout and paint events
// before it is grabbed. A failed write is reported and returned rather than ending the program, so
// the remaining pictures are still attempted.
bool save(QWidget& window, const QString& path)
{
    QTest::qWait(200); // let the window system paint it once
    const bool ok = window.grab().save(path, "PNG");
    if (!ok)
        qWarning("cannot write %s", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setWindowIcon(appIcon());
    if (argc != 2) {
        qWarning("usage: app_screenshots OUTDIR");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    RecordingMessageBoxes boxes;
    bool ok = true;

    {
        TempDir dir;
        // The list must be on disk before the window is built, because the window is handed its
        // path and not the sites.
        writeFile(dir / "upormiva.ini",
                  "[Site1]\r\nName=Family album\r\nServer=ftp.family.example\r\nPort=21\r\nPassive=1\r\nUser=anna\r\nPath=public_html/album\r\n\r\n"
                  "[Site2]\r\nName=Holiday photos 2026\r\nServer=ftp.holidays.example\r\nPort=21\r\nPassive=1\r\nUser=anna\r\nPath=www\r\n\r\n"
                  "[Site3]\r\nName=Choir gallery\r\nServer=choir.example.org\r\nPort=2121\r\nPassive=0\r\nUser=webmaster\r\nPath=/gallery\r\n\r\n");
        MemorySecretStore store;
        CUpdaterDlg window(store, boxes, (dir / "upormiva.ini").string(), "http://127.0.0.1:1/ormiva");
        window.show();
        auto* list = window.findChild<QTreeWidget*>("siteList");
        // Select without Clear adds a row to the selection instead of replacing it, so after the
        // second call both the first and the second site are highlighted.
        list->setCurrentItem(list->topLevelItem(0), 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list->setCurrentItem(list->topLevelItem(1), 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // save stands left of && so that it runs even when an earlier picture failed; ok then
        // stays false and the exit code becomes 1.
        ok = save(window, out + "/main-window.png") && ok;
        window.hide();
    }
    {
        CSiteDlg editor(boxes);
        editor.m_strName = "Family album";
        editor.m_strServer = "ftp.family.example";
        editor.m_strUser = "anna";
        editor.m_strPassword = "not-the-real-one";
        editor.m_strPath = "public_html/album";
        editor.show();
        ok = save(editor, out + "/site-editor.png") && ok;
        editor.hide();
    }
    {
        HttpServer http;
        FtpServer ftp;
        publishRelease(http.root() / "ormiva", "1.3.200",
                       {{"index.php", "<?php include 'lib/main.php'; ?>\n"},
                        {"lib/main.php", "<?php echo 'album'; ?>\n"},
                        {"styles/album.css", "body { margin: 0 }\n"},
                        {"t_index.php", "<?php /* template */ ?>\n"},
                        {"version.txt", "1.3.200\r\n"}});
        // The site reports 1.3.120 and the release is 1.3.200, so the run has an update to carry
        // out.
        writeFile(ftp.home() / "album" / "version.txt", "1.3.120");
        CSiteInfo site("Family album", "127.0.0.1", ftp.port(), 1, ftp.user(), ftp.password(), "album");
        // The dialog receives a pointer to this vector, which itself points at a local object.
        // Both are declared before the dialog and so outlive it.
        std::vector<CSiteInfo*> sites{&site};
        CProgressDlg progress(&sites, 0, boxes, http.url("/ormiva"));
        QObject::connect(&progress, &CProgressDlg::runFinished, &progress, [&] {
            // The zero timer lets this slot return to whoever emitted the signal before save waits
            // in an event loop of its own.
            QTimer::singleShot(0, &progress, [&] {
                ok = save(progress, out + "/progress-window.png") && ok;
                // Closing the dialog is what makes exec below return; by then ok holds the result
                // of the picture.
                progress.reject();
            });
        });
        progress.exec();
    }
    return ok ? 0 : 1;
}
