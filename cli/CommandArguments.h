#pragma once

#include <optional>
#include <string>
#include <vector>

// What the program was asked to do, read from its arguments. A command word runs headless; no
// command word opens the windows. A usage error leaves its text in error and nothing else set.
class CommandArguments
{
public:
    enum class Command { Window, List, Update, Status, Verify, Trust, Rollback, Import, Add, Edit, Remove, Help, Version };

    // The fields add and edit set; unset: as the site has it (edit), or the editor's default (add).
    struct SiteOptions
    {
        std::optional<std::string> server;
        std::optional<int> port;
        std::optional<std::string> protocol;   // "ftp" or "sftp"
        std::optional<std::string> encryption; // FTP: one of the site list's Encryption words
        std::optional<std::string> user;
        std::optional<std::string> path;
        std::optional<std::string> url;
        bool passwordStdin = false; // the password is the first line of standard input
        std::string firstGiven;     // the first of these options, as spelled, for a usage error
    };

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
    SiteOptions site;       // add, edit
    std::string logFile;     // --log-file: the run's log is appended there too, each line dated
    std::string fingerprint; // trust --fingerprint: the key to trust, without asking
    std::vector<std::string> names; // import: the file
    std::string error;      // not empty: a usage error, worded for the user
};
