/*
 * Holds the rules for the names on a command line: how many each command takes, and which site a
 * name stands for. namesError works on the parsed arguments alone, while namedSite looks into a
 * site list and uses isSiteNumber to choose between position and name.
 */
#include "cli/CommandNames.h"

#include "base/Translation.h"
#include "sites/CSiteArray.h"

std::string namesError(const CommandArguments& result)
{
    using Command = CommandArguments::Command;
    switch (result.command) {
    case Command::Update:
    case Command::Status: {
        // A Status command with dryRun set gets update's wording, so the message names update and
        // not status.
        const bool update = result.command == Command::Update || result.dryRun;
        if (result.all && !result.names.empty())
            return update ? translated("cli", "update takes either --all or site names, not both")
                          : translated("cli", "status takes either --all or site names, not both");
        if (!result.all && result.names.empty())
            return update ? translated("cli", "update needs --all or the names of the sites to update")
                          : translated("cli", "status needs --all or the names of the sites to check");
        break;
    }
    case Command::Verify:
    case Command::Trust:
        // Exactly one: runCommand takes names.front() for verify and rollback without looking
        // whether a name is there.
        if (result.names.size() != 1)
            return result.command == Command::Verify ? translated("cli", "verify needs the name of one site")
                                                     : translated("cli", "trust needs the name of one site");
        break;
    case Command::Rollback:
        if (result.names.size() != 1)
            return translated("cli", "rollback needs the name of one site");
        break;
    case Command::Import:
        if (result.names.size() != 1)
            return translated("cli", "import needs the name of one file");
        break;
    case Command::Add:
    case Command::Edit:
    case Command::Remove:
        if (result.names.size() != 1)
            return result.command == Command::Add    ? translated("cli", "add needs the name of one site")
                 : result.command == Command::Edit ? translated("cli", "edit needs the name of one site")
                                                   : translated("cli", "remove needs the name of one site");
        break;
    case Command::List:
        if (!result.names.empty())
            return translated("cli", "list takes no site names");
        break;
    // The other commands are not checked for names here, and give no error.
    default:
        break;
    }
    return {};
}

// "#N": site N of the list, from 1.
bool isSiteNumber(const std::string& name)
{
    // At most nine digits follow the #, so the largest, #999999999, still fits the int that
    // std::stoi returns in namedSite. "#", "#0" and "#07" are not numbers and are looked up as
    // plain names.
    return name.size() > 1 && name[0] == '#' && name.size() <= 10 && name[1] != '0'
        && name.find_first_not_of("0123456789", 1) == std::string::npos;
}

// The site a NAME of the command line means: "#N" is site N of the list, anything else the first
// site of that name. Null when there is none.
CSiteInfo* namedSite(const CSiteArray& sites, const std::string& name)
{
    // The list counts from 0: "#3" asks for GetSite(2). The number goes first, so a site that is
    // itself called "#3" is not found by that name.
    if (isSiteNumber(name))
        return sites.GetSite(std::stoi(name.substr(1)) - 1);
    return sites.findSite(name);
}
