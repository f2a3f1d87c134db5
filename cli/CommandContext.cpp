/*
 * Writes the commands' messages to standard error and tells whether the site list can be read
 * before a command loads it. listReadable and warnAboutList pass their texts to say, while
 * usageError writes its message and hint itself. The only state is program, which also starts the
 * command lines offered for pasting.
 */
#include "cli/CommandContext.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "base/Translation.h"
#include "cli/ExitStatus.h"
#include "progress/ErrorHints.h"
#include "sites/CSiteInfo.h"
#include "sites/SiteListWarnings.h"

void CommandContext::say(const std::string& text) const
{
    std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
    std::fflush(stderr);
}

int CommandContext::usageError(const std::string& text) const
{
    const std::string hint = filled(translated("cli", "Try '%1 --help' for more information."), {program});
    std::fprintf(stderr, "%s: %s\n%s\n", program.c_str(), text.c_str(), hint.c_str());
    return kExitUsage;
}

bool CommandContext::listReadable(const std::string& path) const
{
    std::error_code error;
    // A readable folder would pass the access test below, so it is ruled out first. With error
    // passed in, a missing path gives false here instead of an exception, and goes on to access.
    if (std::filesystem::is_directory(path, error)) {
        say(filled(translated("cli", "cannot read the site list %1: it is a folder; give the file with --sites FILE"),
                   {path}));
        return false;
    }
    if (::access(path.c_str(), R_OK) == 0)
        return true;
    // Kept at once, since the calls that build the message may change errno.
    const int why = errno;
    say(filled(translated("cli", "cannot read the site list %1: %2"), {path, std::strerror(why)}));
    if (why == ENOENT) {
        // A first run: say how a list comes to be.
        const std::string command = program + " --sites " + shellQuoted(path);
        say(filled(translated("cli", "make one with '%1 add NAME --server HOST', with '%1 import sitemanager.xml' "
                                     "(FileZilla's sites), or in the window (upormiva)"),
                   {command}));
    }
    return false;
}

void CommandContext::warnAboutList(const std::string& path) const
{
    for (const std::string& warning : siteListFileWarnings(path))
        say(warning);
}

std::string CommandContext::trustCommand(const std::string& listPath, const CSiteInfo& site) const
{
    return trustCommandLine(program, listPath, site.m_strName);
}
