#include <cstdio>
#include <cstdlib>

#include <QtGlobal>

#include "app/CUpdaterApp.h"
#include "base/CoreDumps.h"
#include "base/RunFolder.h"
#include "base/Translation.h"
#include "cli/CommandLine.h"
#include "net/NetworkWaitClock.h"

namespace {

QtMessageHandler g_qtMessages = nullptr;

// While the windows' application starts: Qt's own lines about a display it cannot open are not
// the user's business, and the fatal one (no display at all) ends the program with one line
// that names the command line instead of an abort.
void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        const std::string line = translated("app", "upormiva: no display could be opened for the windows; "
                                                   "upormiva-cli runs the same commands without one.");
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (context.category != nullptr && QByteArray(context.category).startsWith("qt.qpa"))
        return;
    if (g_qtMessages != nullptr)
        g_qtMessages(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

int openWindows(int& argc, char** argv, const std::string& siteListPath, const std::string& releaseUrl)
{
    removeRunFoldersOnSignals(); // a window ended by a signal leaves no temporary files
    g_qtMessages = qInstallMessageHandler(&startupMessages);
    CUpdaterApp application(argc, argv);
    qInstallMessageHandler(g_qtMessages);
    return application.run(siteListPath, releaseUrl);
}

} // namespace

// A command word runs the command line, as upormiva-cli does; without one the windows open.
int main(int argc, char** argv)
{
    forbidCoreDumps();
    NetworkWaitClock::markWindowThread(); // the windows, and the commands of the command line
    return runCommandLine(argc, argv, "upormiva", &openWindows);
}
