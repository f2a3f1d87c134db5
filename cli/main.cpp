#include "base/CoreDumps.h"
#include "cli/CommandLine.h"
#include "net/NetworkWaitClock.h"

int main(int argc, char** argv)
{
    forbidCoreDumps();
    NetworkWaitClock::markWindowThread(); // the thread that runs the commands and their views
    return runCommandLine(argc, argv, "upormiva-cli", nullptr);
}
