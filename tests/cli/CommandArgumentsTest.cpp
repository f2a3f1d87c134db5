/*
 * Checks how CommandArguments::parse turns a list of words into a command with its options and
 * names, or into an error text. Most tests are tables whose rows are parsed one by one, so a new
 * form usually needs only a new row. Accepted rows demand an empty error as well as the right
 * fields, and refused rows compare the whole message, so rewording one in the parser means
 * changing it here too. takeWindowOptions is tested apart: it takes Qt's options out of the list,
 * which parse itself refuses.
 */
#include "cli/CommandArguments.h"

#include <gtest/gtest.h>

namespace {

using Command = CommandArguments::Command;

// One accepted command line and the fields it must give. Rows are filled by position, so a new
// field belongs at the end, with a default, or the existing rows shift.
struct Case
{
    // Shown with a failure to tell which row it was.
    const char* label;
    std::vector<std::string> args;
    Command command;
    // Empty when the line has no --sites.
    std::string sitesPath;
    bool always;
    bool all;
    std::vector<std::string> names;
    // From here on a row may stop early and the rest stay false. To set a later flag those before
    // it must be written out: json alone is "false, false, false, true".
    bool keepGoing = false;
    bool quiet = false;
    bool verbose = false;
    bool json = false;
};

// Covers where options may stand (before the command, after it, between names), what ends them,
// and which of two repeated ones holds.
TEST(CommandArguments, ReadsEveryForm)
{
    // Two rows to trace. In "update -nq --all" the bundle is split into -n, which turns the
    // command into Status, and -q, which sets quiet; --all stays set. In "update -- -qv" the
    // double dash ends the options, so the same kind of bundle stays whole as a site name. A line
    // with no command gives Window, and --help replaces the command but keeps the options already
    // read, which is why that row still expects all to be true.
    const std::vector<Case> cases = {
        {"nothing opens the windows", {}, Command::Window, "", false, false, {}},
        {"--sites alone opens the windows", {"--sites", "a.ini"}, Command::Window, "a.ini", false, false, {}},
        {"--sites=FILE", {"--sites=b.ini"}, Command::Window, "b.ini", false, false, {}},
        {"list", {"list"}, Command::List, "", false, false, {}},
        {"--sites before the command", {"--sites", "s.ini", "list"}, Command::List, "s.ini", false, false, {}},
        {"--sites after the command", {"list", "--sites", "s.ini"}, Command::List, "s.ini", false, false, {}},
        {"update --all", {"update", "--all"}, Command::Update, "", false, true, {}},
        {"status --all", {"status", "--all"}, Command::Status, "", false, true, {}},
        {"update --always with names", {"update", "--always", "One", "Two"}, Command::Update, "", true, false, {"One", "Two"}},
        {"options between names", {"update", "One", "--sites", "x.ini", "Two", "--always"}, Command::Update, "x.ini", true, false, {"One", "Two"}},
        {"-- makes names of dashes", {"update", "--", "--all", "-x"}, Command::Update, "", false, false, {"--all", "-x"}},
        {"a name with blanks", {"verify", "My Ormiva site"}, Command::Verify, "", false, false, {"My Ormiva site"}},
        {"a lone dash is a name", {"verify", "-"}, Command::Verify, "", false, false, {"-"}},
        {"trust", {"--sites", "s.ini", "trust", "My Ormiva site"}, Command::Trust, "s.ini", false, false,
         {"My Ormiva site"}},
        {"--help wins", {"update", "--all", "--help"}, Command::Help, "", false, true, {}},
        {"-h", {"-h"}, Command::Help, "", false, false, {}},
        {"--version", {"--version"}, Command::Version, "", false, false, {}},
        {"the last --sites holds", {"--sites", "a", "list", "--sites", "b"}, Command::List, "b", false, false, {}},
        {"a cron job", {"update", "--all", "--keep-going", "--quiet"}, Command::Update, "", false, true, {}, true, true},
        {"short forms", {"update", "-q", "-v", "One"}, Command::Update, "", false, false, {"One"}, false, true, true},
        {"status with names", {"status", "One", "--verbose"}, Command::Status, "", false, false, {"One"}, false, false,
         true},
        {"status for scripts", {"status", "--all", "--json"}, Command::Status, "", false, true, {}, false, false, false,
         true},
        {"list for scripts", {"--json", "list"}, Command::List, "", false, false, {}, false, false, false, true},
        {"short options together", {"update", "-qv", "One"}, Command::Update, "", false, false, {"One"}, false, true, true},
        {"-- keeps a bundle a name", {"update", "--", "-qv"}, Command::Update, "", false, false, {"-qv"}},
        // A dry run is the status check of the same sites, with its options.
        {"update --dry-run", {"update", "--dry-run", "--all"}, Command::Status, "", false, true, {}},
        {"update -n for scripts", {"update", "-n", "One", "--json"}, Command::Status, "", false, false, {"One"}, false,
         false, false, true},
        {"-nq together", {"update", "-nq", "--all"}, Command::Status, "", false, true, {}, false, true},
        {"-V", {"-V"}, Command::Version, "", false, false, {}},
        {"help alone", {"help"}, Command::Help, "", false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CommandArguments a = CommandArguments::parse(c.args);
        // Checked first, since the other fields tell little once a line has been refused.
        EXPECT_EQ(a.error, "");
        // A dry run must come out as Status here, not as Update with a flag, so code that acts on
        // Update is not reached by it.
        EXPECT_EQ(a.command, c.command);
        EXPECT_EQ(a.sitesPath, c.sitesPath);
        EXPECT_EQ(a.always, c.always);
        EXPECT_EQ(a.all, c.all);
        // Names keep the order in which they were typed, also with options between them.
        EXPECT_EQ(a.names, c.names);
        EXPECT_EQ(a.keepGoing, c.keepGoing);
        EXPECT_EQ(a.quiet, c.quiet);
        EXPECT_EQ(a.verbose, c.verbose);
        EXPECT_EQ(a.json, c.json);
    }
}

// help COMMAND and COMMAND --help give that command's help; Qt's own options are the windows'.
TEST(CommandArguments, HelpOfOneCommandAndTheWindowsOptions)
{
    // The second part is what helpFor must hold; Window there means help in general, with no
    // command named. Help may stand before or after the command, and a site name in between does
    // not disturb it.
    const std::vector<std::pair<std::vector<std::string>, Command>> helps = {
        {{"help", "update"}, Command::Update}, {{"status", "--help"}, Command::Status},
        {{"-h", "list"}, Command::List},       {{"help"}, Command::Window},
        {{"--help"}, Command::Window},         {{"trust", "One", "-h"}, Command::Trust},
    };
    for (const auto& [args, command] : helps) {
        SCOPED_TRACE(testing::PrintToString(args));
        const CommandArguments a = CommandArguments::parse(args);
        // "status --help" has neither --all nor a name, which alone would be refused. Asking for
        // help must lift that demand.
        EXPECT_EQ(a.error, "");
        EXPECT_EQ(a.command, Command::Help);
        EXPECT_EQ(a.helpFor, command);
    }
    const std::string update = CommandArguments::commandUsage("prog", Command::Update);
    // rfind with position 0 looks only at the start, so this says that the text begins with the
    // usage line.
    EXPECT_EQ(update.rfind("Usage: prog [--sites FILE] update [--always]", 0), 0u) << update;
    EXPECT_NE(update.find("-n, --dry-run"), std::string::npos) << update;
    // Works by the bare word, so update's help may not mention trust even in passing.
    EXPECT_EQ(update.find("trust"), std::string::npos) << "only update's own help: " << update;

    // A command line, the part that goes to Qt, and what is left over for parse.
    struct WindowCase
    {
        std::vector<std::string> args;
        std::vector<std::string> qt;
        std::vector<std::string> ours;
    };
    // An option with a separate value takes the next word along: "-style fusion" moves as a pair,
    // while "-stylesheet=my.qss" is one word. One dash or two are both accepted. Words after "--"
    // stay where they are, and so does "-stylish", which merely begins like a known option.
    const std::vector<WindowCase> windows = {
        {{"-style", "fusion", "--sites", "a.ini"}, {"-style", "fusion"}, {"--sites", "a.ini"}},
        {{"-stylesheet=my.qss", "-reverse"}, {"-stylesheet=my.qss", "-reverse"}, {}},
        {{"--style", "fusion"}, {"--style", "fusion"}, {}},
        {{"list", "--", "-style"}, {}, {"list", "--", "-style"}},
        {{"-stylish"}, {}, {"-stylish"}},
    };
    for (const WindowCase& c : windows) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A copy, because takeWindowOptions removes what it takes from the list it is given.
        std::vector<std::string> args = c.args;
        EXPECT_EQ(CommandArguments::takeWindowOptions(args), c.qt);
        // Nothing may be lost or reordered among the words that stay.
        EXPECT_EQ(args, c.ours);
    }
}

// How many sites at once: 0 leaves it to the command; a dry run of update takes it as status does.
TEST(CommandArguments, ReadsHowManySitesAtOnce)
{
    // 16 is the highest number accepted, and the refusals below show 17 turned down. When the
    // option is repeated the last one holds, so 2 followed by 5 gives 5, as with --sites.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"update", "--all"}, 0},
        {{"status", "--all"}, 0},
        {{"update", "--all", "--sites-at-once", "1"}, 1},
        {{"update", "--sites-at-once=16", "One"}, 16},
        {{"status", "--sites-at-once", "7", "--all"}, 7},
        {{"update", "-n", "--all", "--sites-at-once", "3"}, 3},
        {{"update", "--all", "--sites-at-once", "2", "--sites-at-once", "5"}, 5},
    };
    for (const auto& [args, atOnce] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const CommandArguments parsed = CommandArguments::parse(args);
        EXPECT_EQ(parsed.error, "");
        // 0 can stand for "not given" because a typed 0 is refused.
        EXPECT_EQ(parsed.sitesAtOnce, atOnce);
    }
}

// The rows also settle which message comes out when a line could be refused in more than one way.
TEST(CommandArguments, RefusesWhatItCannotDo)
{
    // Some rows depend on order or context. "list -qv" names -q, the first letter of the bundle
    // that does not fit, while "-qx" is reported whole because x is unknown. "update -n" without
    // sites still speaks of update, though a dry run is parsed as Status. --json is refused for a
    // plain update but accepted with -n, where only --quiet clashes with it. "update --all --
    // list" fails because list is a site name after the double dash. "4x" shows that a number must
    // fill the whole word.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"list", "-x"}, "unknown option '-x'"},
        {{"list", "-v"}, "-v belongs to the update and status commands"},
        {{"update", "--all", "-qx"}, "unknown option '-qx'"},
        {{"list", "-qv"}, "-q belongs to the update and status commands"},
        {{"status", "--all", "-n"}, "-n belongs to the update command"},
        {{"update", "-n", "--all", "--json", "-q"}, "--json and --quiet cannot be used together"},
        {{"update", "-n"}, "update needs --all or the names of the sites to update"},
        {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
        {{"help", "list", "update"}, "help takes at most one command"},
        {{"-style", "fusion", "list"}, "unknown option '-style'"},
        {{"--sites"}, "--sites needs a file name"},
        {{"list", "--sites"}, "--sites needs a file name"},
        {{"--sites="}, "--sites needs a file name"},
        {{"update"}, "update needs --all or the names of the sites to update"},
        {{"update", "--always"}, "update needs --all or the names of the sites to update"},
        {{"update", "--all", "One"}, "update takes either --all or site names, not both"},
        {{"verify"}, "verify needs the name of one site"},
        {{"verify", "One", "Two"}, "verify needs the name of one site"},
        {{"trust"}, "trust needs the name of one site"},
        {{"trust", "One", "Two"}, "trust needs the name of one site"},
        {{"trust", "--all"}, "--all belongs to the update and status commands"},
        {{"trust", "One", "--json"}, "--json belongs to the list and status commands"},
        {{"list", "One"}, "list takes no site names"},
        {{"list", "--always"}, "--always belongs to the update command"},
        {{"--all"}, "--all belongs to the update and status commands"},
        {{"verify", "One", "--all"}, "--all belongs to the update and status commands"},
        {{"update", "--all", "--", "list"}, "update takes either --all or site names, not both"},
        {{"status"}, "status needs --all or the names of the sites to check"},
        {{"status", "--all", "One"}, "status takes either --all or site names, not both"},
        {{"status", "--all", "--always"}, "--always belongs to the update command"},
        {{"status", "--all", "--keep-going"}, "--keep-going belongs to the update command"},
        {{"update", "--all", "--json"}, "--json belongs to the list and status commands"},
        {{"list", "--quiet"}, "--quiet belongs to the update and status commands"},
        {{"status", "--all", "--json", "-q"}, "--json and --quiet cannot be used together"},
        {{"update", "--all", "--sites-at-once", "0"}, "--sites-at-once needs a number from 1 to 16, not '0'"},
        {{"update", "--all", "--sites-at-once", "17"}, "--sites-at-once needs a number from 1 to 16, not '17'"},
        {{"status", "--all", "--sites-at-once", "four"}, "--sites-at-once needs a number from 1 to 16, not 'four'"},
        {{"status", "--all", "--sites-at-once=-2"}, "--sites-at-once needs a number from 1 to 16, not '-2'"},
        {{"status", "--all", "--sites-at-once", "4x"}, "--sites-at-once needs a number from 1 to 16, not '4x'"},
        {{"status", "--all", "--sites-at-once=100"}, "--sites-at-once needs a number from 1 to 16, not '100'"},
        {{"update", "--all", "--sites-at-once"}, "--sites-at-once needs a number from 1 to 16"},
        {{"update", "--all", "--sites-at-once="}, "--sites-at-once needs a number from 1 to 16"},
        {{"list", "--sites-at-once", "2"}, "--sites-at-once belongs to the update and status commands"},
        {{"verify", "One", "--sites-at-once=2"}, "--sites-at-once belongs to the update and status commands"},
        {{"rollback", "One", "--sites-at-once", "1"}, "--sites-at-once belongs to the update and status commands"},
    };
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        // Only the error is compared; what the other fields hold after a refusal is left open.
        EXPECT_EQ(CommandArguments::parse(args).error, error);
    }
}

} // namespace

// add and edit take the fields of a site, NAME VALUE or NAME=VALUE; only those given are set, so
// that edit changes nothing else. trust takes the key to trust.
TEST(CommandArguments, ReadsTheFieldsOfASiteAndTheKeyToTrust)
{
    // Mixes the two ways of giving a value, to show that they can stand side by side in one line.
    const CommandArguments add = CommandArguments::parse(
        {"add", "Club", "--server", "ftp.example", "--port=2121", "--protocol", "sftp", "--user=", "--path", "/www",
         "--password-stdin"});
    // Stops the test here, since the fields below mean nothing if the line was refused.
    ASSERT_EQ(add.error, "");
    EXPECT_EQ(add.command, Command::Add);
    EXPECT_EQ(add.names, std::vector<std::string>{"Club"});
    EXPECT_EQ(add.site.server, "ftp.example");
    EXPECT_EQ(add.site.port, 2121);
    EXPECT_EQ(add.site.protocol, "sftp");
    // "--user=" is taken as an empty user, whereas the refusals below show that "--server=" is
    // turned down.
    EXPECT_EQ(add.site.user, "");
    EXPECT_EQ(add.site.path, "/www");
    // Not on the line, so it must stay unset rather than be filled with a default; a caller can
    // then tell "not given" from a value.
    EXPECT_FALSE(add.site.encryption.has_value());
    EXPECT_FALSE(add.site.url.has_value());
    EXPECT_TRUE(add.site.passwordStdin);

    // edit is accepted without --server, which add demands: an existing site already has one.
    const CommandArguments edit = CommandArguments::parse({"edit", "#2", "--encryption", "implicit"});
    ASSERT_EQ(edit.error, "");
    EXPECT_EQ(edit.site.encryption, "implicit");
    EXPECT_FALSE(edit.site.server.has_value());
    EXPECT_FALSE(edit.site.port.has_value());

    // The option stands before the name here, so its value must not be counted as a second site
    // name.
    const CommandArguments trust = CommandArguments::parse({"trust", "--fingerprint", "SHA256:abc", "Club"});
    ASSERT_EQ(trust.error, "");
    EXPECT_EQ(trust.fingerprint, "SHA256:abc");

    // The one plain word is a file here, not a site, and the refusal below words it that way.
    const CommandArguments import = CommandArguments::parse({"import", "sitemanager.xml"});
    ASSERT_EQ(import.error, "");
    EXPECT_EQ(import.command, Command::Import);

    // A command line and the exact message that must refuse it.
    struct Refused
    {
        std::vector<std::string> args;
        std::string error;
    };
    // The port's lower limit is tried from both sides of zero: "-1" after --port is read as its
    // value and refused as a number, not as an unknown option. Protocol names are matched by case
    // and only ftp and sftp exist, so "FTPS" fails. A fingerprint must start with one of the two
    // known prefixes, so a bare "abc" is refused.
    for (const Refused& r : std::vector<Refused>{
             {{"add", "Club"}, "add needs --server HOST"},
             {{"add", "--server", "h"}, "add needs the name of one site"},
             {{"remove", "A", "B"}, "remove needs the name of one site"},
             {{"import"}, "import needs the name of one file"},
             {{"add", "Club", "--server", "h", "--port", "0"}, "--port needs a number from 1 to 65535, not '0'"},
             {{"add", "Club", "--server", "h", "--port", "-1"}, "--port needs a number from 1 to 65535, not '-1'"},
             {{"add", "Club", "--server="}, "--server needs a value"},
             {{"add", "Club", "--server", "h", "--protocol", "FTPS"}, "--protocol needs ftp or sftp, not 'FTPS'"},
             {{"trust", "--fingerprint", "abc", "Club"},
              "--fingerprint needs SHA256:... (an SFTP host key) or sha256//... (a certificate's pin), not 'abc'"},
             {{"list", "--user", "u"}, "--user belongs to the add and edit commands"},
             {{"status", "--all", "--fingerprint", "SHA256:x"}, "--fingerprint belongs to the trust command"},
         }) {
        // The first word is added to a failure's text to help find the row, so a row here needs at
        // least one word.
        EXPECT_EQ(CommandArguments::parse(r.args).error, r.error) << r.args.front();
    }
}
