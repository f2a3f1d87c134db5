// Takes the README's pictures of the three main windows: app_screenshots OUTDIR, run on a real
// display (xvfb-run -a). The progress window shows a real run against local servers.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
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

// Gives back whether the file was written, so that main can fail at the end. The wait runs the
// event loop, which a plain sleep would not, and so lets the pending show and paint events through
// before the grab.
bool save(QWidget& window, const QString& path)
{
    QTest::qWait(200); // let the window system paint it once
    const bool ok = window.grab().save(path, "PNG");
    if (!ok)
        qWarning("cannot write %s", qPrintable(path));
    return ok;
}

} // namespace

// Takes the three pictures one after another, each window in a block of its own. The servers and
// the message boxes are declared outside the blocks because the windows use them and must be gone
// first. Exit status: 0 when the pictures were written, 1 when one could not be, 2 for wrong
// arguments.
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
    // Later lines put the new result before "&& ok", so that a picture that failed does not keep
    // the next ones from being taken.
    bool ok = true;

    // A fleet on local servers, checked: the counts, the latest release and each site's state.
    HttpServer http;
    FtpServer ftp;
    std::map<std::string, std::string> package{{"index.php", "<?php include 'lib/main.php'; ?>\n"},
                                               {"lib/main.php", "<?php echo 'album'; ?>\n"},
                                               {"styles/album.css", "body { margin: 0 }\n"},
                                               {"t_index.php", "<?php /* template */ ?>\n"},
                                               {"version.txt", "1.3.200\r\n"}};
    // 60 photos of 40000 bytes, 2.4 MB per site, give the progress picture a transfer to catch.
    // The fill letter starts again after z: photo 27 is made of b, like photo 1.
    for (int i = 0; i < 60; ++i)
        package["photos/p" + std::to_string(i) + ".jpg"] = std::string(40000, char('a' + i % 26));
    publishRelease(http.root() / "ormiva", "1.3.200", package);
    // Name and installed version. Those at 1.3.200 match the release published above, 1.3.120 and
    // 1.3.150 are behind it, and an empty version means that no version.txt is written.
    const std::vector<std::pair<std::string, std::string>> fleet{
        {"Family album", "1.3.120"}, {"Holiday photos 2026", "1.3.200"}, {"Choir gallery", ""},
        {"Garden club", "1.3.150"},  {"Wedding 2025", "1.3.200"},        {"School trip", "1.3.200"}};
    {
        TempDir dir;
        std::string file;
        for (std::size_t i = 0; i < fleet.size(); ++i) {
            const std::string folder = "site" + std::to_string(i);
            if (!fleet[i].second.empty())
                writeFile(ftp.home() / folder / "version.txt", fleet[i].second);
            // Sections count from 1 but folders from 0: the first site is [Site1] with Path=site0.
            file += "[Site" + std::to_string(i + 1) + "]\r\nName=" + fleet[i].first + "\r\nServer=127.0.0.1\r\nPort="
                + std::to_string(ftp.port()) + "\r\nPassive=1\r\nUser=" + ftp.user() + "\r\nPassword=" + ftp.password()
                + "\r\nPath=" + folder + "\r\n\r\n";
        }
        writeFile(dir / "upormiva.ini", file);
        MemorySecretStore store;
        CUpdaterDlg window(store, boxes, (dir / "upormiva.ini").string(), http.url("/ormiva"));
        window.show();
        QTest::qWait(100);
        window.onCheck();
        QElapsedTimer waited;
        waited.start();
        // Polls with the event loop running. After 30 seconds the picture is taken as the window
        // then stands.
        while (window.checking() && waited.elapsed() < 30000)
            QTest::qWait(50);
        // Found by object name, which must stay the same as in the window's code.
        window.findChild<QPushButton*>("selectNeedingButton")->click();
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
    // A run of several sites at once, caught while its bars move; one site's login is refused.
    {
        // The dialog gets the address of the pointer list, so both vectors are declared before it
        // and outlive it.
        std::vector<std::unique_ptr<CSiteInfo>> owned;
        std::vector<CSiteInfo*> sites;
        for (std::size_t i = 0; i < fleet.size(); ++i) {
            const std::string folder = "run" + std::to_string(i);
            // An older version everywhere gives the run something to update.
            writeFile(ftp.home() / folder / "version.txt", "1.3.120");
            owned.push_back(std::make_unique<CSiteInfo>(fleet[i].first, "127.0.0.1", ftp.port(), 1, ftp.user(),
                                                        i == 2 ? std::string("not-the-password") : ftp.password(), folder));
            sites.push_back(owned.back().get());
        }
        CProgressDlg progress(&sites, 0, boxes, http.url("/ormiva"));
        progress.setKeepGoing(true);
        // Shared by the two handlers below, which hold it by reference; that works because exec()
        // does not return before the dialog closes.
        bool taken = false;
        auto* watch = new QTimer(&progress);
        QObject::connect(watch, &QTimer::timeout, &progress, [&] {
            auto* table = progress.findChild<QTreeWidget*>("siteStates");
            auto* runBar = progress.findChild<QProgressBar*>("runBar");
            int moving = 0;
            for (int i = 0; table != nullptr && i < table->topLevelItemCount(); ++i) {
                auto* bar = qobject_cast<QProgressBar*>(table->itemWidget(table->topLevelItem(i), 2));
                // Only a bar strictly between empty and full counts; the cast gives null where the
                // cell holds no progress bar.
                moving += bar != nullptr && bar->value() > 0 && bar->value() < bar->maximum() ? 1 : 0;
            }
            if (!taken && moving >= 2 && runBar != nullptr && runBar->value() >= 2) {
                taken = true;
                // Grabbed directly: save() would first wait 200 ms, and the bars would have moved
                // on.
                ok = progress.grab().save(out + "/progress-window.png", "PNG") && ok;
            }
        });
        watch->start(5);
        QObject::connect(&progress, &CProgressDlg::runFinished, &progress, [&] {
            // Put off to the next turn of the event loop, so that the code that emitted
            // runFinished is done before the dialog is closed.
            QTimer::singleShot(0, &progress, [&] {
                // The run may end without two bars ever seen moving; the finished window is
                // pictured then.
                if (!taken)
                    ok = save(progress, out + "/progress-window.png") && ok;
                progress.reject();
            });
        });
        progress.exec();
    }
    return ok ? 0 : 1;
}
