#include "cli/CommandNames.h"

#include "base/Translation.h"

std::string namesError(const CommandArguments& result)
{
    using Command = CommandArguments::Command;
    switch (result.command) {
    case Command::Update:
    case Command::Status: {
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
        if (result.names.size() != 1)
            return result.command == Command::Verify ? translated("cli", "verify needs the name of one site")
                                                     : translated("cli", "trust needs the name of one site");
        break;
    case Command::Rollback:
        if (result.names.size() != 1)
            return translated("cli", "rollback needs the name of one site");
        break;
    case Command::List:
        if (!result.names.empty())
            return translated("cli", "list takes no site names");
        break;
    default:
        break;
    }
    return {};
}
