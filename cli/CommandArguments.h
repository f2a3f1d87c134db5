#pragma once

#include <string>
#include <vector>

// What the program was asked to do, read from its arguments. A command word runs headless; no
// command word opens the windows. A usage error leaves its text in error and nothing else set.
class CommandArguments
{
public:
    enum class Command { Window, List, Update, Status, Verify, Trust, Rollback, Help, Version };

    // args: the arguments without the program's name.
    static CommandArguments parse(const std::vector<std::string>& args);
    // The --help text of the program of that name; withWindows: it opens the windows when no
    // command word is given.
    static std::string usage(const std::string& program, bool withWindows);
    // The help of one command: its form, what it does and the options it takes.
    static std::string commandUsage(const std::string& program, Command command);
    // The arguments a windows' program leaves to Qt (-style fusion, -stylesheet=FILE, -reverse
    // ...), taken out of args; what remains is the program's own.
    static std::vector<std::string> takeWindowOptions(std::vector<std::string>& args);

    Command command = Command::Window;
    std::string sitesPath;  // --sites; empty: the usual list (CSiteArray::GetSiteListPath)
    bool always = false;    // update: mode 1
    bool all = false;       // update, status: every site of the list
    bool keepGoing = false; // update: a failed site does not end the run
    bool quiet = false;     // update, status: standard output gets only what needs attention
    bool verbose = false;   // update, status: the operation lines go to standard error
    bool json = false;      // list, status: one JSON document on standard output
    bool dryRun = false;    // update --dry-run: the command is then Status, exactly
    int sitesAtOnce = 0;    // update, status: --sites-at-once N, 1 to 16; 0: the command's default
    Command helpFor = Command::Window; // Help: the command whose help is asked for; Window: all
    std::vector<std::string> names;
    std::string error;      // not empty: a usage error, worded for the user
};
