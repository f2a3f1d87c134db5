#pragma once

// The program's arguments: a command word runs the engine headless; no command word (with or
// without --sites) opens the windows.
class CommandLine
{
public:
    static int run(int argc, char** argv);
};
