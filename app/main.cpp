#include "app/CUpdaterApp.h"
#include "base/CoreDumps.h"
#include "base/RunFolder.h"
#include "cli/CommandLine.h"
#include "net/NetworkWaitClock.h"

namespace {

int openWindows(int& argc, char** argv, const std::string& siteListPath, const std::string& releaseUrl)
{
    removeRunFoldersOnSignals(); // a window ended by a signal leaves no temporary files
    CUpdaterApp application(argc, argv);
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
