/*
 * Carries out the commands that change the stored site list. The entry function at the bottom
 * opens the list, refuses one that exists but cannot be read, loads it, checks that a site to edit
 * or remove exists, and hands over to one helper for each command. A helper changes the loaded
 * list in memory and ends by saving it, and the save's outcome becomes the exit status. Whatever
 * can be refused is refused before the list is changed, so an early return leaves the stored list
 * as it was. Failures go to standard error, results to standard output.
 */
#include "cli/SiteListCommands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <termios.h>
#include <unistd.h>

#include "base/LocalFile.h"
#include "base/Translation.h"
#include "cli/CommandNames.h"
#include "cli/ExitStatus.h"
#include "cli/ReadOnlySavePrompt.h"
#include "net/ConnectSettings.h"
#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"
#include "sites/FileZillaSites.h"
#include "sites/KeychainSecretStore.h"
#include "sites/SiteImport.h"

namespace {

using Command = CommandArguments::Command;

// A Site Manager file of ten thousand servers stays well under this.
constexpr std::size_t kMostImportBytes = 16u * 1024 * 1024;
// A value of the list is read up to this many characters; a longer password could not come back.
constexpr std::size_t kMostPasswordBytes = 4095;

// Prefixed with the program's name and kept off standard output, so a script reading the results
// does not get error text mixed in.
void say(const std::string& program, const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
    std::fflush(stderr);
}

void tell(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// One line of standard input, without its line end; on a terminal asked for with question on
// standard error and not echoed. Nullopt for a line too long to be a password.
std::optional<std::string> passwordLine(const std::string& question)
{
    // The question and the echo switch apply to a terminal alone; from a pipe or a file the line
    // is read as it comes.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios before{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &before) == 0) {
        std::fputs(question.c_str(), stderr);
        std::fflush(stderr);
        // TCSAFLUSH also discards what was typed before echo went off, so keys hit ahead of the
        // question do not become part of the password.
        termios quiet = before;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    bool tooLong = false;
    // Reads single bytes straight from the descriptor, so whatever follows the line feed stays
    // unread in standard input. A buffered read could swallow more than the one line.
    for (char c = 0;;) {
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // End of input ends the line too, so a password piped in without a final line feed is
        // accepted.
        if (got <= 0 || c == '\n')
            break;
        // One byte more than the limit is kept because a "\r" may still come off the end: 4095
        // bytes and "\r" make 4096, and 4095 after the trim. Beyond that, bytes are read but
        // dropped, so the rest of an overlong line is consumed without using memory.
        if (line.size() < kMostPasswordBytes + 1)
            line += c;
        else
            tooLong = true;
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
        // The Enter that ended the line was not echoed, so the cursor still stands behind the
        // question.
        std::fputs("\n", stderr);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Catches the line of exactly 4096 bytes without a "\r", which fitted into the buffer and did
    // not set tooLong.
    if (tooLong || line.size() > kMostPasswordBytes)
        return std::nullopt;
    return line;
}

// The password the command takes for the site: with --password-stdin, standard input's first
// line; for a new site on a terminal, asked for; otherwise none (nullopt, the site keeps its own).
// failed: the line was too long.
std::optional<std::string> givenPassword(const std::string& program, const CommandArguments& arguments, bool& failed)
{
    // An edit does not ask by itself: without --password-stdin it leaves the stored password
    // alone.
    const bool ask = arguments.command == Command::Add && ::isatty(STDIN_FILENO) == 1;
    if (!arguments.site.passwordStdin && !ask)
        return std::nullopt;
    const std::string question = filled(translated("cli", "Password for the site '%1' (Enter for none): "),
                                        {arguments.names.front()});
    std::optional<std::string> password = passwordLine(question);
    if (!password) {
        say(program, filled(translated("cli", "the password is longer than %1 bytes; nothing was written"),
                            {std::to_string(kMostPasswordBytes)}));
        // Needed because nullopt also means that no password was asked for, which is no error.
        failed = true;
    }
    return password;
}

// The fields given, over what the site holds.
void applyOptions(CSiteInfo& site, const CommandArguments::SiteOptions& options)
{
    // An option that was not given leaves its field alone, while one given as empty, such as
    // --user=, clears it.
    const auto set = [](std::string& field, const std::optional<std::string>& value) {
        if (value)
            field = *value;
    };
    set(site.m_strServer, options.server);
    set(site.m_protocol, options.protocol);
    set(site.m_encryption, options.encryption);
    set(site.m_strUser, options.user);
    set(site.m_strPath, options.path);
    set(site.m_url, options.url);
    if (options.port)
        site.m_nPort = *options.port;
}

// A new site as the site editor starts one (FTP, explicit TLS if available, passive), with the
// usual port of its protocol unless one is given.
std::unique_ptr<CSiteInfo> newSite(const CommandArguments& arguments)
{
    auto site = std::make_unique<CSiteInfo>(arguments.names.front(), std::string(), 21, 1, std::string(), std::string(), "/");
    site->m_encryption = "explicit-if-available";
    applyOptions(*site, arguments.site);
    // Comes after applyOptions, since the usual port depends on the final protocol and encryption.
    // The 21 passed to the constructor is replaced here unless --port was given. Encryption text
    // that is not recognized counts as none.
    if (!arguments.site.port) {
        const bool sftp = site->m_protocol == "sftp";
        const auto encryption = encryptionFromText(site->m_encryption);
        site->m_nPort = standardPort(sftp ? ConnectSettings::Protocol::Sftp : ConnectSettings::Protocol::Ftp,
                                     encryption ? *encryption : ConnectSettings::Encryption::None);
    }
    return site;
}

int saved(CSiteArray& sites)
{
    return sites.SaveSites() ? kExitCompleted : kExitFailed;
}

int importSites(const std::string& program, CSiteArray& sites, const std::string& file)
{
    std::string xml;
    if (const int error = readLocalFile(file, xml, kMostImportBytes)) {
        say(program, filled(translated("cli", "cannot read %1: %2"), {file, std::strerror(error)}));
        return kExitFailed;
    }
    FileZillaSites read = readFileZillaSites(xml);
    if (!read.error.empty()) {
        say(program, filled(translated("cli", "cannot import %1: %2"), {file, read.error}));
        return kExitFailed;
    }
    for (const std::string& note : read.notes)
        tell(note);
    // The count tells whether the import added anything. If it did not, the list file is not
    // rewritten and the command still counts as completed.
    const int before = sites.GetSiteCount();
    for (const std::string& line : addImportedSites(sites, std::move(read.sites)))
        tell(line);
    return sites.GetSiteCount() == before ? kExitCompleted : saved(sites);
}

int addSite(const std::string& program, CSiteArray& sites, const CommandArguments& arguments)
{
    const std::string& name = arguments.names.front();
    // Checked before the password is asked for, so nobody types one for a name that is already
    // taken.
    if (sites.findSite(name) != nullptr) {
        say(program, filled(translated("cli", "the list has a site named '%1' already; nothing was written"), {name}));
        return kExitFailed;
    }
    bool failed = false;
    const std::optional<std::string> password = givenPassword(program, arguments, failed);
    if (failed)
        return kExitFailed;
    std::unique_ptr<CSiteInfo> site = newSite(arguments);
    site->m_strPassword = password.value_or(std::string());
    // Built before release() below, after which the pointer is null and the site's fields can no
    // longer be reached through it.
    const std::string where = site->m_protocol + "://" + site->m_strServer + ":" + std::to_string(site->m_nPort)
        + site->m_strPath;
    sites.AddSite(site.release());
    // The site is reported as added only once the save has succeeded.
    const int status = saved(sites);
    if (status == kExitCompleted)
        tell(filled(translated("sites", "\"%1\": added (%2)"), {name, where}));
    return status;
}

int editSite(const std::string& program, CSiteArray& sites, const CommandArguments& arguments)
{
    // Not null here: runSiteListCommand has already turned away a name that is not in the list.
    CSiteInfo* site = namedSite(sites, arguments.names.front());
    bool failed = false;
    // Read before any field changes, so a password that is too long ends the command with the site
    // untouched.
    const std::optional<std::string> password = givenPassword(program, arguments, failed);
    if (failed)
        return kExitFailed;
    applyOptions(*site, arguments.site);
    // An empty line from --password-stdin is still a value and clears the password; nullopt keeps
    // it.
    if (password)
        site->m_strPassword = *password;
    return saved(sites);
}

int removeSite(CSiteArray& sites, const std::string& name)
{
    const CSiteInfo* site = namedSite(sites, name);
    // RemoveSite takes an index, so the site found by name is looked up again by its address. The
    // loop stops there because the removal changes the list it walks.
    for (int i = 0; i < sites.GetSiteCount(); ++i) {
        if (sites.GetSite(i) == site) {
            sites.RemoveSite(i);
            break;
        }
    }
    return saved(sites);
}

} // namespace

// arguments.names must hold at least one entry, since front() is taken without a check. For an
// import that entry is the path of the file to read, for the other commands the site's name.
int runSiteListCommand(const std::string& program, const CommandArguments& arguments)
{
    KeychainSecretStore store;
    ReadOnlySavePrompt prompt(program);
    CSiteArray sites(store, prompt, arguments.sitesPath);
    // A list that is there but cannot be read would be saved over as an empty one.
    const std::string listPath = sites.GetSiteListPath();
    // The access() test lets a path with nothing at it pass, so a missing list is not reported as
    // an unreadable one.
    if (const LocalFileContents file = readLocalFileAndMode(listPath, 1);
        ::access(listPath.c_str(), F_OK) == 0
        && (file.kind == LocalFileContents::Kind::Unreadable || file.kind == LocalFileContents::Kind::Folder
            || file.kind == LocalFileContents::Kind::Special)) {
        say(program, filled(translated("cli", "cannot read the site list %1; nothing was written"), {listPath}));
        return kExitFailed;
    }
    sites.LoadSites();
    const std::string& name = arguments.names.front();
    // An unknown name is a usage error rather than a failed run. editSite and removeSite rely on
    // this check.
    if ((arguments.command == Command::Edit || arguments.command == Command::Remove) && namedSite(sites, name) == nullptr) {
        say(program, filled(translated("cli", "no site named '%1' in %2"), {name, sites.GetSiteListPath()}));
        return kExitUsage;
    }
    switch (arguments.command) {
    case Command::Import:
        return importSites(program, sites, name);
    case Command::Add:
        return addSite(program, sites, arguments);
    case Command::Edit:
        return editSite(program, sites, arguments);
    default:
        break;
    }
    return removeSite(sites, name);
}
