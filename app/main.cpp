#include "app/CUpdaterApp.h"
#include "cli/CommandLine.h"

namespace {

int openWindows(int& argc, char** argv, const std::string& siteListPath, const std::string& releaseUrl)
{
    CUpdaterApp application(argc, argv);
    return application.run(siteListPath, releaseUrl);
}

} // namespace

// A command word runs the command line, as upormiva-cli does; without one the windows open.
int main(int argc, char** argv)
{
    return runCommandLine(argc, argv, "upormiva", &openWindows);
}
