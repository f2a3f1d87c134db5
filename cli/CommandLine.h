#pragma once

#include <string>

// How the windows' program opens its windows; the command line calls it when no command word is
// given, so that the command line itself never links the windows.
using WindowStarter = int (*)(int& argc, char** argv, const std::string& siteListPath, const std::string& releaseUrl);

// The entry of both programs: program is the name they call themselves in every message. A command
// word runs the engine headless; no command word opens the windows through openWindows, or is a
// usage error in the command-line program, which has none (openWindows null). Answers the exit
// status (see cli/ExitStatus.h).
int runCommandLine(int argc, char** argv, const std::string& program, WindowStarter openWindows);
