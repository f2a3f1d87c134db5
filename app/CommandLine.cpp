#include "app/CommandLine.h"

#include "app/CUpdaterApp.h"
#include "release/ReleaseAddress.h"

int CommandLine::run(int argc, char** argv)
{
    CUpdaterApp::Options options;
    options.releaseUrl = releaseAddressFromEnvironment();
    return CUpdaterApp::run(argc, argv, options);
}
