#include "base/CoreDumps.h"
#include "cli/CommandLine.h"

int main(int argc, char** argv)
{
    forbidCoreDumps();
    return runCommandLine(argc, argv, "upormiva-cli", nullptr);
}
