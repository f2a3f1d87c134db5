/*
 * Builds the help text of a single command. commandUsage puts the usage line from commandForms
 * first, then a blank line and the translated description; for the commands that change the list,
 * the description comes from siteListCommandUsage. The texts are written by hand and not derived
 * from the parser or the commands, so a changed option, default or exit status has to be changed
 * here as well.
 */
#include "cli/CommandUsage.h"

#include "base/Translation.h"

using Command = CommandArguments::Command;

// A command's forms, as its usage line gives them; the syntax is the same in every language.
std::string commandForms(const std::string& program, Command command, const std::string& orElse)
{
    // Shared by every form but the last one, help. With the program name upormiva, remove gives
    // "upormiva [--sites FILE] remove NAME". No form ends in a newline; commandUsage adds it.
    const std::string prefix = program + " [--sites FILE] ";
    switch (command) {
    case Command::List:
        return prefix + "list [--json]";
    case Command::Update:
        // Two forms, because a dry run takes --json but neither --always nor --keep-going. orElse
        // opens the second line, before the prefix, so the caller decides how the two are joined.
        return prefix + "update [--always] [--keep-going] [--sites-at-once N] [-q] [-v] (--all | NAME...)\n" + orElse
            + prefix + "update (-n | --dry-run) [--json | -q] [--sites-at-once N] [-v] (--all | NAME...)";
    case Command::Status:
        return prefix + "status [--json | -q] [--sites-at-once N] [-v] (--all | NAME...)";
    case Command::Verify:
        return prefix + "verify NAME";
    case Command::Trust:
        return prefix + "trust [--fingerprint FP] NAME";
    case Command::Import:
        return prefix + "import FILE";
    case Command::Add:
        // The continuation line has a fixed indent of 16 spaces, whatever the length of the
        // program's name. --server stands without brackets here because add needs it; in edit's
        // form below it is optional like the rest.
        return prefix + "add NAME --server HOST [--port N] [--protocol ftp|sftp] [--encryption WORD] [--user U]\n"
            + "                [--path P] [--url URL] [--password-stdin]";
    case Command::Edit:
        return prefix + "edit NAME [--server HOST] [--port N] [--protocol ftp|sftp] [--encryption WORD] [--user U]\n"
            + "                [--path P] [--url URL] [--password-stdin]";
    case Command::Remove:
        return prefix + "remove NAME";
    case Command::Rollback:
        return prefix + "rollback NAME";
    default:
        break;
    }
    // For the commands without a case above, Help and Version among them. The form has no [--sites
    // FILE].
    return program + " help [COMMAND]";
}

namespace {

// The help of the commands that write the list.
std::string siteListCommandUsage(Command command)
{
    // In each text the adjacent literals join into one string, so translated receives the whole
    // block with its line breaks and columns. Changing one word changes the string that is looked
    // up.
    switch (command) {
    case Command::Import:
        return translated("cli", "Adds the sites of FileZilla's Site Manager file (sitemanager.xml, folders\n"
                                  "included) to the end of the list, each site's password to the secret store.\n"
                                  "One line for each site added and each entry passed over, with why. A site\n"
                                  "the list holds already (the same server, port, user and path) is not added\n"
                                  "again; a name the list has already gets a distinct one. A password kept\n"
                                  "under FileZilla's master password is passed over.\n");
    // One text for both, as they take the same options. The remarks in brackets that start with
    // "add:" give what add needs or assumes; for edit, a field that is not given stays as it is.
    case Command::Add:
    case Command::Edit:
        return translated("cli", "add writes a new site at the end of the list; edit changes the fields given\n"
                                  "of the named site. The list is written as the window writes it, and the\n"
                                  "password goes to the secret store.\n"
                                  "\n"
                                  "  --server HOST      the FTP or SFTP server (add: needed)\n"
                                  "  --port N           1 to 65535 (add: the protocol's usual port)\n"
                                  "  --protocol WORD    ftp or sftp (add: ftp)\n"
                                  "  --encryption WORD  FTP: explicit-if-available, explicit, implicit or none\n"
                                  "                     (add: explicit-if-available)\n"
                                  "  --user U           the user name\n"
                                  "  --path P           the album's folder on the server (add: /)\n"
                                  "  --url URL          the album's public address, looked at around an update\n"
                                  "  --password-stdin   the password is the first line of standard input; on a\n"
                                  "                     terminal it is asked for without being shown\n");
    // Remove lands here and gets the text after the switch. So would any other command, which is
    // why commandUsage calls this only for import, add, edit and remove.
    default:
        break;
    }
    // remove
    return translated("cli", "Takes the named site out of the list, and its password out of the secret\n"
                             "store.\n");
}

} // namespace

// The text has to end in a newline, since runCommandLine prints it as it is and adds none; every
// description below ends in one. runCommandLine does not come here for Window, which stands for
// help without a command's name and gets the general usage instead.
std::string CommandArguments::commandUsage(const std::string& program, Command command)
{
    // "Usage: " and "  or:  " are both seven characters wide in English, so update's two forms
    // start in the same column. A translation of either word can shift them.
    std::string text = translated("cli", "Usage:") + " " + commandForms(program, command, "  " + translated("cli", "or:") + "  ")
        + "\n\n";
    switch (command) {
    case Command::List:
        text += translated("cli", "Prints every site of the list, one line each, fields separated by tabs: name,\n"
                                  "server, port, passive (0/1), user, path and index (#N names the site). A tab,\n"
                                  "a backslash and control bytes inside a field are written \\t, \\\\ and \\xHH.\n"
                                  "Passwords are never printed.\n"
                                  "\n"
                                  "  --json  one JSON document: an array with one object per site, the keys\n"
                                  "          name, server, port, passive, user, path and index\n");
        break;
    case Command::Update:
        // The default of 4 is plain text here, while updateSites takes kUpdateSitesAtOnce when no
        // number is given; changing the constant does not change the help. The part on --quiet
        // follows updateSites, which then leaves out the summary unless somethingHappened says
        // otherwise.
        text += translated("cli", "Updates the named sites, or every site with --all, in list order; sites already\n"
                                  "at the latest build are passed over unless --always is given. The log is\n"
                                  "written as it grows, then one summary line and a line for each site that\n"
                                  "failed, with its error line.\n"
                                  "\n"
                                  "  --always       update sites whatever version they have\n"
                                  "  --keep-going   when a site fails, go on with the next one\n"
                                  "  --sites-at-once N  up to N sites at once, 1 to 16 (4 unless given; 1: one\n"
                                  "                 after another); each site's lines stay together, in order\n"
                                  "  -n, --dry-run  do nothing but what status does for the same sites\n"
                                  "  -q, --quiet    only the error lines, each after its site's name, and the\n"
                                  "                 summary when a site was updated, failed or not tried\n"
                                  "  -v, --verbose  each operation on standard error, as a line of its own\n"
                                  "  --json         with --dry-run: status's JSON document\n");
        break;
    case Command::Status:
        // The 16 for a run without --sites-at-once is likewise typed in, and checkStatus uses
        // kStatusSitesAtOnce. Scripts may rely on the exit statuses listed here; checkStatus takes
        // them from checkExitStatusOf.
        text += translated("cli", "A dry run of update: connects to the named sites, or every site with --all,\n"
                                  "and reads and judges each one's version.txt exactly as an update would,\n"
                                  "uploading nothing. One line per site, separated by tabs: name, installed\n"
                                  "version (or the error line that says why it could not be read), latest\n"
                                  "version and \"up to date\", \"needs update\", \"failed\" or \"not tried\".\n"
                                  "Exit status 0: every site is up to date; 3: a site needs an update and none\n"
                                  "failed; 1: a site failed.\n"
                                  "\n"
                                  "  --json         one JSON document: name, installed, latest, state, error, index,\n"
                                  "                 previous\n"
                                  "  -q, --quiet    only the lines of the sites that are not up to date\n"
                                  "  --sites-at-once N  check up to N sites at once, 1 to 16 (16 unless given)\n"
                                  "  -v, --verbose  each operation on standard error, as a line of its own\n");
        break;
    case Command::Verify:
        // showVerification writes the previous release's line after the version, and only when
        // previousMessage is not empty.
        text += translated("cli", "Logs in to the site, enters its path and shows the first line of its\n"
                                  "version.txt, as the site editor's Verify does, and the version of the\n"
                                  "previous release when the site keeps one.\n");
        break;
    case Command::Rollback:
        // rollBackSite answers kExitFailed for every outcome other than put back or canceled, so
        // status 1 also covers a rollback that was tried and failed.
        text += translated("cli", "Puts back the release that the site's last update replaced, which the\n"
                                  "update kept on the site beside the new one, as the site editor's Roll back\n"
                                  "does; the log is written as it grows. Exit status 1 when the site keeps no\n"
                                  "previous release (a site written in place keeps none).\n");
        break;
    case Command::Trust:
        // runCommand hands trust to trustSite before it opens the list itself, so this text has to
        // be compared with trustSite when either one changes.
        text += translated("cli", "Connects to the site's server as far as its certificate or SFTP host key,\n"
                                  "without logging in, and shows it; when the site does not trust it yet, asks\n"
                                  "on the terminal whether to trust it, and on yes writes its pin (TlsPin) or\n"
                                  "fingerprint (HostKey) into the site's section of the site list, and into\n"
                                  "those of the other sites of the same server and port, which are named in\n"
                                  "the question.\n"
                                  "\n"
                                  "  --fingerprint FP  trust without asking when the server shows FP\n"
                                  "                 (SHA256:... or sha256//...); refuse when it shows another.\n"
                                  "                 Without a terminal nothing else is ever trusted.\n");
        break;
    case Command::Import:
    case Command::Add:
    case Command::Edit:
    case Command::Remove:
        text += siteListCommandUsage(command);
        break;
    // Mirrors the default of commandForms. A new command needs a case in both switches, or its
    // help silently becomes the help of help.
    default:
        text += translated("cli", "Prints the program's help, or with a command's name that command's help.\n");
        break;
    }
    return text;
}
