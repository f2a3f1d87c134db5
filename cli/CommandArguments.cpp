/*
 * Turns a list of argument strings into one CommandArguments value, or into one that carries
 * nothing but an error text. parse first splits bundled short options, then walks the arguments
 * once, handing each to takeOption or takeWord; these fill the result and note in Seen what can be
 * judged once the walk is over. Help and version requests are settled next, before the checks of
 * which option belongs to which command, so that those checks cannot stand in their way. The
 * tables of switches drive both the recognition of an option and the later check. Beside this,
 * usage builds the long help text, and takeWindowOptions separates Qt's own options from the
 * argument list.
 */
#include "cli/CommandArguments.h"

#include <QtGlobal>

#include "base/Translation.h"
#include "cli/CommandNames.h"
#include "cli/CommandUsage.h"
#include "cli/SiteOptions.h"

#include <algorithm>

namespace {

using Command = CommandArguments::Command;

// Compares the whole word, with case, so "List" or "lis" is no command. On false, command keeps
// the value it had, which lets takeWord try a word directly on result.command and leave the
// default in place when it fails. A new command needs a branch here before parse can recognize it.
bool commandOf(const std::string& word, Command& command)
{
    if (word == "list")
        command = Command::List;
    else if (word == "update")
        command = Command::Update;
    else if (word == "status")
        command = Command::Status;
    else if (word == "verify")
        command = Command::Verify;
    else if (word == "trust")
        command = Command::Trust;
    else if (word == "rollback")
        command = Command::Rollback;
    else if (word == "import")
        command = Command::Import;
    else if (word == "add")
        command = Command::Add;
    else if (word == "edit")
        command = Command::Edit;
    else if (word == "remove")
        command = Command::Remove;
    else if (word == "help")
        command = Command::Help;
    else
        return false;
    return true;
}

// An option that only switches something on, and the commands it belongs to.
struct Switch
{
    // Compared with the whole argument, so "--all=1" is not this switch and ends as an unknown
    // option.
    const char* name;
    const char* shortName; // nullptr: none
    // A pointer to the member that the switch turns on: takeOption sets it through this pointer,
    // so a new switch needs an entry in the table and no branch of its own.
    bool CommandArguments::*field;
    // checkOptions looks the command up here, while owners is just the wording of the same set;
    // the two have to be changed together, or the usage error names the wrong commands.
    std::vector<Command> commands;
    const char* owners; // how the usage error names those commands
};

// Built on the first call and kept for the rest of the run. Seen::given holds pointers to its
// elements, so the vector has to stay static and unchanged; returned by value, it would leave
// those pointers dangling.
const std::vector<Switch>& switches()
{
    // QT_TRANSLATE_NOOP just marks the owners text for the translation tools and leaves it in
    // English; checkOptions translates it when it words an error.
    static const std::vector<Switch> all = {
        {"--always", nullptr, &CommandArguments::always, {Command::Update}, QT_TRANSLATE_NOOP("cli", "the update command")},
        {"--all", nullptr, &CommandArguments::all, {Command::Update, Command::Status}, QT_TRANSLATE_NOOP("cli", "the update and status commands")},
        {"--keep-going", nullptr, &CommandArguments::keepGoing, {Command::Update}, QT_TRANSLATE_NOOP("cli", "the update command")},
        {"--quiet", "-q", &CommandArguments::quiet, {Command::Update, Command::Status},
         QT_TRANSLATE_NOOP("cli", "the update and status commands")},
        {"--verbose", "-v", &CommandArguments::verbose, {Command::Update, Command::Status},
         QT_TRANSLATE_NOOP("cli", "the update and status commands")},
        {"--json", nullptr, &CommandArguments::json, {Command::List, Command::Status}, QT_TRANSLATE_NOOP("cli", "the list and status commands")},
        {"--dry-run", "-n", &CommandArguments::dryRun, {Command::Update}, QT_TRANSLATE_NOOP("cli", "the update command")},
    };
    return all;
}

// "-qv" as "-q" "-v": every letter a short option that takes no value; anything else stays as
// it is, for the usage error to name.
std::vector<std::string> unbundled(const std::vector<std::string>& args)
{
    // These are the short options that takeOption knows: q, v and n from the table of switches, h
    // and V from its own branches. A new short switch has to be added here too, or it works alone
    // but not in a bundle.
    const std::string letters = "qvnhV";
    std::vector<std::string> result;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        // The size test leaves "-q" alone and the test of the second character leaves "--all"
        // alone. One letter outside the set keeps the argument whole: "-qx" is reported as "-qx",
        // not as "-x".
        const bool bundle = !optionsEnded && arg.size() > 2 && arg[0] == '-' && arg[1] != '-'
            && arg.find_first_not_of(letters, 1) == std::string::npos;
        // From here on arguments are words, so a site named "-qv" after "--" stays one name
        // instead of becoming two.
        if (arg == "--")
            optionsEnded = true;
        if (!bundle) {
            result.push_back(arg);
            continue;
        }
        // Starts at 1 to pass over the dash: "-qvn" gives "-q", "-v" and "-n", in that order.
        for (std::size_t i = 1; i < arg.size(); ++i)
            result.push_back(std::string("-") + arg[i]);
    }
    return result;
}

// Qt's own options for every application: those that take a value, then those that do not.
const std::vector<std::string>& qtValueOptions()
{
    // Spelled with one dash; takeWindowOptions brings the two-dash form down to this before it
    // compares. An option listed here takes the next argument with it, so one that has no value
    // belongs in the other list, or a command or site name after it would go to Qt.
    static const std::vector<std::string> names = {"-style", "-stylesheet", "-platform", "-platformpluginpath",
                                                   "-platformtheme", "-plugin", "-qmljsdebugger", "-session",
                                                   "-display", "-geometry", "-qwindowgeometry", "-qwindowicon",
                                                   "-qwindowtitle", "-title", "-name", "-font", "-fn", "-bg",
                                                   "-background", "-fg", "-foreground", "-btn", "-button"};
    return names;
}

const std::vector<std::string>& qtSwitchOptions()
{
    static const std::vector<std::string> names = {"-reverse", "-nograb", "-dograb", "-sync", "-widgetcount"};
    return names;
}

// Whether args[i] is NAME VALUE or NAME=VALUE (i then on its last word); value empty when missing.
bool valueOf(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::string& value)
{
    // The name must match whole or be followed by "=", so "--sites-at-once=4" is not taken for
    // "--sites". In the two-word form i stops on the value and the loop in parse steps past it. An
    // option that ends the arguments and one written "--sites=" both give an empty value and still
    // return true, which leaves the caller to refuse them. When false is returned, i and value are
    // untouched.
    if (args[i] == name)
        value = i + 1 < args.size() ? args[++i] : std::string();
    else if (args[i].rfind(name + "=", 0) == 0)
        value = args[i].substr(name.size() + 1);
    else
        return false;
    return true;
}

// The value of --sites-at-once: a number from 1 to 16, in digits only; 0 for anything else.
int sitesAtOnceOf(const std::string& value)
{
    // At most two digits reach std::stoi, so it can neither throw nor overflow. "08" gives 8,
    // while "007", "+4" and "4x" give 0.
    const bool digits = !value.empty() && value.size() <= 2 && value.find_first_not_of("0123456789") == std::string::npos;
    const int number = digits ? std::stoi(value) : 0;
    // "16" passes and "17" becomes 0. A plain "0" comes out as 0 as well, so the caller needs one
    // test for each kind of bad value.
    return number <= 16 ? number : 0;
}

// Starts from a fresh object, so options read before the error are dropped and the caller sees the
// defaults with the error text.
CommandArguments failed(std::string text)
{
    CommandArguments result;
    result.error = std::move(text);
    return result;
}

// What parse has seen of the arguments so far, besides what it has set in its result.
struct Seen
{
    // Help and version are noted here and acted on after the last argument, so "--help update" and
    // "update --help" come out the same.
    bool help = false;
    bool version = false;
    // Tells a command that was given from the default: result.command is Window from the start and
    // cannot show whether a word was read.
    bool haveCommand = false;
    bool optionsEnded = false; // after "--" every argument is a word, so a site may be named "--all"
    // The spelling lets the error name what was typed, "-q" rather than "--quiet". The pointers
    // lead into the table that switches() keeps.
    std::vector<std::pair<const Switch*, std::string>> given; // with the spelling used
};

// A word that is no option: the command, then its site names (or help's). The error, or empty.
std::string takeWord(const std::string& arg, CommandArguments& result, Seen& seen)
{
    // Holds for the first word after help. Since commandOf writes to helpFor here, result.command
    // remains Help. "help help" is refused like an unknown command.
    if (seen.haveCommand && result.command == Command::Help && result.names.empty()) {
        // help COMMAND: that command's help
        if (!commandOf(arg, result.helpFor) || result.helpFor == Command::Help)
            return filled(translated("cli", "unknown command '%1'"), {arg});
        // Storing the word makes names non-empty, so a further word goes to the next branch
        // unchecked. "help list update" thus ends with two names, and parse refuses it by that
        // count.
        result.names.push_back(arg);
    } else if (seen.haveCommand) {
        result.names.push_back(arg);
    } else if (commandOf(arg, result.command)) {
        // commandOf has already set result.command; from now on further words are names, so
        // "update list" updates a site named "list".
        seen.haveCommand = true;
    } else {
        return filled(translated("cli", "unknown command '%1'"), {arg});
    }
    return {};
}

// The option at args[i] (i moves past a value in the next argument). The error, or empty.
std::string takeOption(const std::vector<std::string>& args, std::size_t& i, CommandArguments& result, Seen& seen)
{
    // Bound before valueOf can move i, so arg keeps meaning the option itself and not its value in
    // the branches below.
    const std::string& arg = args[i];
    const auto known = std::find_if(switches().begin(), switches().end(), [&](const Switch& s) {
        // The null test comes first because comparing a std::string with a null pointer is
        // undefined.
        return arg == s.name || (s.shortName != nullptr && arg == s.shortName);
    });
    if (known != switches().end()) {
        result.*(known->field) = true;
        // Whether the switch suits the command cannot be told yet, as "--all update" puts the
        // command last; checkOptions goes through this list after the walk. A switch given twice
        // is entered twice, which does no more than repeat the check.
        seen.given.emplace_back(&*known, arg);
    } else if (arg == "--") {
        // The "--" itself is dropped. A second one is no longer an option for parse and is taken
        // as a word.
        seen.optionsEnded = true;
    } else if (std::string value; valueOf(args, i, "--sites", value)) {
        // The value declared in the condition above stays in scope for the rest of the chain, so
        // the later valueOf calls share it; those that do not match leave it empty.
        if (value.empty())
            return translated("cli", "--sites needs a file name");
        result.sitesPath = value;
    } else if (valueOf(args, i, "--log-file", value)) {
        if (value.empty())
            return translated("cli", "--log-file needs a file name");
        result.logFile = value;
    } else if (valueOf(args, i, "--sites-at-once", value)) {
        // 0 doubles as the mark for a bad value and for "not given". Since a bad value ends the
        // parse here, a 0 seen later in checkOptions means that the option was absent.
        if ((result.sitesAtOnce = sitesAtOnceOf(value)) == 0)
            return value.empty() ? translated("cli", "--sites-at-once needs a number from 1 to 16")
                                 : filled(translated("cli", "--sites-at-once needs a number from 1 to 16, not '%1'"), {value});
    } else if (std::string error; takeSiteOption(args, i, result, error)) {
        // Reached whenever takeSiteOption answers true, with error returned as it stands: empty,
        // and parse goes on with the next argument; filled, and parse stops.
        return error;
    } else if (arg == "--help" || arg == "-h") {
        seen.help = true;
    } else if (arg == "--version" || arg == "-V") {
        seen.version = true;
    } else {
        return filled(translated("cli", "unknown option '%1'"), {arg});
    }
    return {};
}

// Each option belongs to the command, none rules out another (the error, or empty); a dry run
// of update becomes the status check here.
std::string checkOptions(CommandArguments& result, const Seen& seen)
{
    // Judges the switches against the command as typed, since the change to Status comes further
    // down. "update -n --json" passes because a dry run also admits what Status takes, and "update
    // -n --always" because the command is still Update. "list -n --quiet" gets --quiet past this
    // test but fails on -n, which belongs to neither List nor Status. Without a command the
    // command is Window, which no switch lists, so each is refused.
    for (const auto& [s, spelling] : seen.given) {
        const auto belongs = [&](Command command) {
            return std::find(s->commands.begin(), s->commands.end(), command) != s->commands.end();
        };
        // A dry run of update is a status check: it takes the options of both.
        if (!belongs(result.command) && !(result.dryRun && belongs(Command::Status)))
            return filled(translated("cli", "%1 belongs to %2"), {spelling, translated("cli", s->owners)});
    }
    // These two options carry a value and so are not in the table of switches; a value other than
    // 0 or empty shows that they were given. A dry run passes as Update.
    if (result.sitesAtOnce != 0 && result.command != Command::Update && result.command != Command::Status)
        return filled(translated("cli", "%1 belongs to %2"), {"--sites-at-once", translated("cli", "the update and status commands")});
    if (!result.logFile.empty() && result.command != Command::Update && result.command != Command::Status)
        return filled(translated("cli", "%1 belongs to %2"), {"--log-file", translated("cli", "the update and status commands")});
    // Runs before the dry run changes the command, so the site options are judged against the
    // command that was typed.
    if (std::string error = siteOptionsError(result); !error.empty())
        return error;
    // Has to follow the checks above: with the command already Status, --dry-run itself would be
    // refused as an option of update. dryRun stays true beside the new command.
    if (result.dryRun)
        result.command = Command::Status;
    // The document is the whole of standard output; there is nothing quiet to leave out of it.
    if (result.json && result.quiet)
        return translated("cli", "--json and --quiet cannot be used together");
    return {};
}

} // namespace

CommandArguments CommandArguments::parse(const std::vector<std::string>& givenArgs)
{
    // Done before the walk so that takeOption meets short options one at a time. The walk indexes
    // this list, not the one passed in.
    const std::vector<std::string> args = unbundled(givenArgs);
    CommandArguments result;
    Seen seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument count as words, not options. After "--" everything
        // does.
        const bool isOption = !seen.optionsEnded && arg.size() > 1 && arg[0] == '-';
        // The first error ends the walk, even when help was asked for: "--help --bogus" reports
        // the unknown option. takeOption may move i forward, in which case the loop's own step
        // goes past the value.
        if (std::string error = isOption ? takeOption(args, i, result, seen) : takeWord(arg, result, seen);
            !error.empty())
            return failed(std::move(error));
    }

    // Comes before the option checks, so options of other commands given with help are not
    // refused. With no word after help, helpFor is still Window, which stands for the whole help.
    if (seen.haveCommand && result.command == Command::Help) {
        if (result.names.size() > 1)
            return failed(translated("cli", "help takes at most one command"));
        return result;
    }
    // Tested before version, so "--help --version" gives help. The checks further down are skipped
    // as well: "list --always --help" shows the help of list although --always does not belong to
    // it.
    if (seen.help) {
        // COMMAND --help: that command's help
        result.helpFor = seen.haveCommand ? result.command : Command::Window;
        // Must come after helpFor is taken from command; the other way round helpFor would be
        // Help, whatever command was typed.
        result.command = Command::Help;
        return result;
    }
    if (seen.version) {
        result.command = Command::Version;
        return result;
    }
    if (!seen.haveCommand)
        result.command = Command::Window;
    // May turn the command of a dry run into Status, so namesError below judges the names by the
    // rules of status and not of update.
    if (std::string error = checkOptions(result, seen); !error.empty())
        return failed(std::move(error));
    if (std::string error = namesError(result); !error.empty())
        return failed(std::move(error));
    return result;
}

std::string CommandArguments::usage(const std::string& program, bool withWindows)
{
    // In the GNU form (Usage:, or:, sections ending in a colon), which the man page is made from.
    // The forms of the command are its syntax, the same in every language.
    const std::string usageWord = translated("cli", "Usage:") + " ";
    // Each form below ends with this separator, so it already stands in front of the form that
    // comes next.
    const std::string orElse = "  " + translated("cli", "or:") + "  ";
    std::string text = usageWord;
    if (withWindows)
        text += program + " [--sites FILE]\n" + orElse;
    // Help and Version are absent because the closing line writes their forms. A command added to
    // the enum appears in this syntax part once it is added here too.
    for (const Command command : {Command::List, Command::Update, Command::Status, Command::Verify, Command::Trust,
                                  Command::Rollback, Command::Import, Command::Add, Command::Edit, Command::Remove})
        text += commandForms(program, command, orElse) + "\n" + orElse;
    // Completes the separator that the last round of the loop left open; with no line after it,
    // the text would end in a dangling "or:".
    text += program + " help [COMMAND] | --help | --version\n";
    text += withWindows ? translated("cli", "Without a command, opens the main window on the site list; with one, runs\n"
                                            "headless on the same engine (no display needed).\n")
                        : translated("cli", "Runs the commands of the upormiva window program headless, on the same engine;\n"
                                            "it needs no display and links no window libraries.\n");
    // Just the long text goes through filled, where %1 in the crontab line becomes the program's
    // name; the syntax part has the name joined in directly. Another percent sign followed by a
    // digit in this text could be taken for a placeholder.
    return text + filled(translated("cli",
        "\n"
          "Commands:\n"
          "  list      print every site, one line each: name, server, port, passive (0/1),\n"
          "            user, path and index, separated by tabs (a tab, a backslash and\n"
          "            control bytes in a field as \\t, \\\\ and \\xHH); passwords are never\n"
          "            printed\n"
          "  update    update the named sites, or every site with --all, in list order;\n"
          "            sites already at the latest build are passed over unless --always\n"
          "            is given; the log is written as it grows, then one summary line,\n"
          "            \"Summary: 2 updated, 1 up to date, 1 failed, 0 not tried.\", then\n"
          "            the names of the sites updated, each failed site with its error\n"
          "            line, and the names of those not tried; --dry-run: as status\n"
          "  status    a dry run of update: connect to the named sites, or every site with\n"
          "            --all, and read and judge each one's version.txt exactly as an\n"
          "            update would, uploading nothing and never fetching the package;\n"
          "            one line per site, separated by tabs: name, installed version (or\n"
          "            the error line that says why it could not be read), latest version\n"
          "            and \"up to date\", \"needs update\", \"failed\" or \"not tried\"\n"
          "  verify    log in to the site, enter its path and show its version.txt, and\n"
          "            the version of the previous release when the site keeps one\n"
          "  rollback  put back the release that the site's last update replaced, which\n"
          "            the update kept on the site; the log is written as it grows\n"
          "  trust     connect to the site's server as far as its certificate or SFTP\n"
          "            host key, without logging in, and show it; when the site does not\n"
          "            trust it yet, ask on the terminal whether to trust it, and on yes\n"
          "            write its pin (TlsPin) or fingerprint (HostKey) into the site's\n"
          "            section of the site list, and of every site of the same server and\n"
          "            port; without a terminal only --fingerprint FP trusts, and only\n"
          "            when FP is what the server shows\n"
          "  import    add the sites of FileZilla's Site Manager file (sitemanager.xml)\n"
          "            to the list, their passwords to the secret store; one line for each\n"
          "            site added and each entry passed over\n"
          "  add       add a site: add NAME --server HOST [--port N] [--protocol ftp|sftp]\n"
          "            [--encryption WORD] [--user U] [--path P] [--url URL]\n"
          "            [--password-stdin]\n"
          "  edit      change the named site's fields, with the options of add\n"
          "  remove    take the named site out of the list\n"
          "  help      this help, or with a command's name that command's help alone\n"
          "            (as COMMAND --help gives it)\n"
          "\n"
          "A NAME is a site's name as list prints it, or #N for the site N of the list\n"
          "(the index of list and --json, from 1): a name that holds a tab or bytes that\n"
          "are not UTF-8 can be named that way.\n"
          "\n"
          "Options:\n"
          "  --sites FILE   use this site list file instead of the usual one (see Files)\n"
          "  --all          every site of the list\n"
          "  --always       update sites whatever version they have\n"
          "  -n, --dry-run  update: do nothing but what status does for the same sites\n"
          "                 (its lines, --json, -q and exit status)\n"
          "  --keep-going   when a site fails, go on with the next one; without it the\n"
          "                 first failure ends the run and the later sites are not tried\n"
          "  --log-file FILE  update, status: append the run's whole log to FILE, each line\n"
          "                 after its date and time (the file is made private, 0600)\n"
          "  --sites-at-once N  update or check up to N sites at once, 1 to 16 (update: 4,\n"
          "                 status: 16 unless given; 1: one after another); a failure without\n"
          "                 --keep-going starts no further site, and those going finish\n"
          "  -q, --quiet    print only the error lines, and the summary when a site was\n"
          "                 updated, failed or not tried (status: only the lines of the\n"
          "                 sites that are not up to date); when every site is up to date\n"
          "                 nothing at all is printed; the exit status is the same\n"
          "  -v, --verbose  write each operation (the progress window's \"Current\n"
          "                 operation\") to standard error as a line of its own; an upload\n"
          "                 shows the file's number in the package, as in [12/500]; with\n"
          "                 several sites at once each line starts with its site's name\n"
          "  --json         print one JSON document instead of lines: an array with one\n"
          "                 object per site, never a password; list: name, server, port,\n"
          "                 passive, user, path; status: name, installed, latest, state,\n"
          "                 previous (the version the site can be rolled back to), error\n"
          "                 (null where there is none)\n"
          "  --password-stdin  add, edit: the password is the first line of standard\n"
          "                 input (on a terminal it is asked for, not shown); a password\n"
          "                 is never taken as an argument\n"
          "  --fingerprint FP  trust: trust the server when it shows FP (SHA256:... for an\n"
          "                 SFTP host key, sha256//... for a certificate's pin), without\n"
          "                 asking; refuse when it shows another\n"
          "  --             what follows are site names, even when they start with '-'\n"
          "  -h, --help     this help; COMMAND --help: that command's\n"
          "  -V, --version  the program's name and version\n"
          "  Short options may be given together, as in -qv.\n"
          "\n"
          "Output:\n"
          "  Every line is printed once. The log of a run, its error lines included, and\n"
          "  the summary go to standard output (an error line that the window shows in a\n"
          "  box is not printed a second time). Standard error carries only what lies\n"
          "  outside a run's log: usage errors, a site list that cannot be read, a netrc\n"
          "  file that is not used, and the operation lines of --verbose; without\n"
          "  --verbose, a terminal shows the current operation on one line that is\n"
          "  rewritten in place.\n"
          "\n"
          "Passwords:\n"
          "  A site's password comes from the secret store. Where it gives none (no entry,\n"
          "  or no store to reach, as under cron), the password of the site's server and\n"
          "  user is read from the netrc file, ~/.netrc or the file $NETRC names, as ftp\n"
          "  and curl read it. A netrc file that other users can read or change, or that\n"
          "  belongs to another user, is not used. A site whose password the store could\n"
          "  not give and no netrc file gives is never tried with an empty one: it fails\n"
          "  with an error line that names it and the store's error.\n"
          "\n"
          "Ctrl-C cancels a running update or status where the Cancel button would; a\n"
          "second Ctrl-C ends the program at once.\n"
          "\n"
          "Environment:\n"
          "  UPORMIVA_RELEASE_URL  the release folder address to use instead of the built-in one\n"
          "  NETRC                 the netrc file to read instead of ~/.netrc\n"
          "  XDG_CONFIG_HOME       the configuration folder (~/.config when unset)\n"
          "\n"
          "Files:\n"
          "  The site list is upormiva.ini beside the program when that file exists (a\n"
          "  portable copy), otherwise $XDG_CONFIG_HOME/upormiva/upormiva.ini, whose\n"
          "  folder is made, private to the user, when the window first saves the list;\n"
          "  --sites FILE replaces both. The passwords are kept in the desktop's secret\n"
          "  store, never in the list. The list is a text file of sections [Site1],\n"
          "  [Site2] ... without gaps, each with the lines Name=, Server=, Port=,\n"
          "  Passive= (1 or 0), User= and Path=; list, status, update and the window say\n"
          "  on standard error, or in a box, what of a list they pass over.\n"
          "\n"
          "Exit status:\n"
          "  0    completed; status: every site is up to date\n"
          "  1    failed: a site, the release server or the site list; trust: nothing\n"
          "       was trusted; rollback: the site keeps no previous release\n"
          "  2    usage error\n"
          "  3    status: a site needs an update, and none failed\n"
          "  130  canceled\n"
          "\n"
          "A crontab line that mails only when a site was updated or something failed:\n"
          "  0 3 * * * %1 update --all --keep-going --quiet\n"),
        {program});
}

// Sorts the arguments into two lists, each in its original order. It knows nothing of commands:
// whatever is not in the two Qt tables stays in args, unknown options included, for parse to
// judge.
std::vector<std::string> CommandArguments::takeWindowOptions(std::vector<std::string>& args)
{
    std::vector<std::string> ours;
    std::vector<std::string> qt;
    const auto named = [](const std::vector<std::string>& names, const std::string& arg) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            // Qt takes "-style" and "--style", and "-style=fusion" as well.
            const std::string bare = arg.rfind("--", 0) == 0 ? arg.substr(1) : arg;
            // "--style=fusion" is cut to "-style=fusion" and matches "-style" by the "=" form.
            // "-stylesheet" does not match "-style", because what follows the name must be "=" or
            // nothing.
            return bare == name || bare.rfind(name + "=", 0) == 0;
        });
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The rest is copied with the "--" itself, since parse needs to see it to read what
        // follows as names. A site named "-style" after it therefore does not go to Qt.
        if (arg == "--") {
            ours.insert(ours.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        if (named(qtSwitchOptions(), arg)) {
            qt.push_back(arg);
        } else if (named(qtValueOptions(), arg)) {
            qt.push_back(arg);
            // "-style fusion" moves both words, and stepping i keeps "fusion" from being read as a
            // command. With "=" the value is already in the argument. An option at the very end
            // goes to Qt without a value.
            if (arg.find('=') == std::string::npos && i + 1 < args.size())
                qt.push_back(args[++i]);
        } else {
            ours.push_back(arg);
        }
    }
    // Replaced after the loop, because arg refers into args while it runs.
    args = std::move(ours);
    return qt;
}
