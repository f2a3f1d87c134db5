#include "cli/CommandLine.h"

int main(int argc, char** argv)
{
    return runCommandLine(argc, argv, "upormiva-cli", nullptr);
}
