#pragma once

#include <string>

#include <QApplication>

// The application object of the windows: it runs the main window and ends the program when the
// window closes. No application name is set, so Qt takes the executable's, the caption of every
// message box.
class CUpdaterApp : public QApplication
{
    Q_OBJECT

public:
    CUpdaterApp(int& argc, char** argv);

    // Runs the main window on the site list at siteListPath (empty: the file beside the program)
    // until it closes; the program's exit status.
    int run(const std::string& siteListPath, const std::string& releaseUrl);
};
