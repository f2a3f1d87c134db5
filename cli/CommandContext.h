#pragma once

#include <string>

class CSiteInfo;

// What every command shares: the program's name for its messages.
struct CommandContext
{
    std::string program;

    // text on standard error, under the program's name.
    void say(const std::string& text) const;
    // A usage error with the hint to --help; answers the usage error's exit status.
    int usageError(const std::string& text) const;
    // The commands only read the list: a list that is not there is a mistake worth saying, where
    // the window would simply start with an empty list.
    bool listReadable(const std::string& path) const;
    // What the reader passed over in the list, said once before the command's own output.
    void warnAboutList(const std::string& path) const;
    // The command that trusts the site's server, ready to paste into a shell.
    std::string trustCommand(const std::string& listPath, const CSiteInfo& site) const;
};
