#include "cli/CommandArguments.h"

namespace {

bool commandOf(const std::string& word, CommandArguments::Command& command)
{
    if (word == "list")
        command = CommandArguments::Command::List;
    else if (word == "update")
        command = CommandArguments::Command::Update;
    else if (word == "verify")
        command = CommandArguments::Command::Verify;
    else
        return false;
    return true;
}

CommandArguments failed(std::string text)
{
    CommandArguments result;
    result.error = std::move(text);
    return result;
}

} // namespace

CommandArguments CommandArguments::parse(const std::vector<std::string>& args)
{
    CommandArguments result;
    bool help = false;
    bool version = false;
    bool haveCommand = false;
    bool optionsEnded = false; // after "--" every argument is a word, so a site may be named "--all"

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool isOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
        if (!isOption) {
            if (haveCommand) {
                result.names.push_back(arg);
            } else if (commandOf(arg, result.command)) {
                haveCommand = true;
            } else {
                return failed("unknown command '" + arg + "'");
            }
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--sites" || arg.rfind("--sites=", 0) == 0) {
            std::string value;
            if (arg == "--sites") {
                if (i + 1 >= args.size())
                    return failed("--sites needs a file name");
                value = args[++i];
            } else {
                value = arg.substr(8);
            }
            if (value.empty())
                return failed("--sites needs a file name");
            result.sitesPath = value;
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--always") {
            result.always = true;
        } else if (arg == "--all") {
            result.all = true;
        } else {
            return failed("unknown option '" + arg + "'");
        }
    }

    if (help) {
        result.command = Command::Help;
        return result;
    }
    if (version) {
        result.command = Command::Version;
        return result;
    }
    if (!haveCommand)
        result.command = Command::Window;
    if (result.command != Command::Update && (result.always || result.all))
        return failed(std::string(result.always ? "--always" : "--all") + " belongs to the update command");

    switch (result.command) {
    case Command::Update:
        if (result.all && !result.names.empty())
            return failed("update takes either --all or site names, not both");
        if (!result.all && result.names.empty())
            return failed("update needs --all or the names of the sites to update");
        break;
    case Command::Verify:
        if (result.names.size() != 1)
            return failed("verify needs the name of one site");
        break;
    case Command::List:
        if (!result.names.empty())
            return failed("list takes no site names");
        break;
    default:
        break;
    }
    return result;
}

std::string CommandArguments::usage(const std::string& program, bool withWindows)
{
    // In the GNU form (Usage:, or:, sections ending in a colon), which the man page is made from.
    std::string text = "Usage: ";
    if (withWindows)
        text += program + " [--sites FILE]\n  or:  ";
    text += program + " [--sites FILE] list\n"
            "  or:  " + program + " [--sites FILE] update [--always] (--all | NAME...)\n"
            "  or:  " + program + " [--sites FILE] verify NAME\n"
            "  or:  " + program + " --help | --version\n";
    text += withWindows ? "Without a command, opens the main window on the site list; with one, runs\n"
                          "headless on the same engine (no display needed).\n"
                        : "Runs the commands of the upormiva window program headless, on the same engine;\n"
                          "it needs no display and links no window libraries.\n";
    return text
        + "\n"
          "Commands:\n"
          "  list      print every site, one line each: name, server, port, passive (0/1),\n"
          "            user and path, separated by tabs; passwords are never printed\n"
          "  update    update the named sites, or every site with --all, in list order;\n"
          "            sites already at the latest build are passed over unless --always\n"
          "            is given; the log goes to standard output, messages to standard error\n"
          "  verify    log in to the site, enter its path and show its version.txt\n"
          "\n"
          "Options:\n"
          "  --sites FILE  use this site list file instead of the usual one (see Files)\n"
          "  --always      update sites whatever version they have\n"
          "  --all         update every site of the list\n"
          "  --            what follows are site names, even when they start with '-'\n"
          "\n"
          "Ctrl-C cancels a running update where the Cancel button would; a second Ctrl-C\n"
          "ends the program at once.\n"
          "\n"
          "Exit status: 0 completed, 1 failed, 2 usage error, 130 canceled.\n"
          "\n"
          "Environment:\n"
          "  UPORMIVA_RELEASE_URL  the release folder address to use instead of the built-in one\n"
          "  XDG_CONFIG_HOME       the configuration folder (~/.config when unset)\n"
          "\n"
          "Files:\n"
          "  The site list is upormiva.ini beside the program when that file exists (a\n"
          "  portable copy), otherwise $XDG_CONFIG_HOME/upormiva/upormiva.ini, whose\n"
          "  folder is made, private to the user, when the window first saves the list;\n"
          "  --sites FILE replaces both. The passwords are kept in the desktop's secret\n"
          "  store, never in the list.\n";
}
