#pragma once

#include <string>

// Start-up of the windows: makes the main window, runs it, and ends the program when it closes.
class CUpdaterApp
{
public:
    struct Options
    {
        std::string siteListPath; // empty: the usual list (CSiteArray::GetSiteListPath)
        std::string releaseUrl;   // the release folder address in force
    };

    // Makes the QApplication and runs the main window; returns the program's exit status.
    static int run(int& argc, char** argv, const Options& options);
};
