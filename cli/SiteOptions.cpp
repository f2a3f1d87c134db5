/*
 * Reads the command line's options that describe a site, and the fingerprint, into the argument
 * structure, then checks that they suit the command. takeSiteOption is called on one word at a
 * time and moves the caller's index when the value is a word of its own. A recognized option with
 * a bad value still counts as taken, so the caller has to look at the error text as well as the
 * result. siteOptionsError needs the command to be known, so it belongs after the arguments have
 * been read.
 */
#include "cli/SiteOptions.h"

#include <array>
#include <optional>

#include "base/Translation.h"

namespace {

using Command = CommandArguments::Command;

// Nullopt means args[i] is another option. For "--port 22" i moves on to the "22"; for "--port=22"
// it stays. A name that is the last word yields an empty string, which the callers' value checks
// then judge.
std::optional<std::string> valueOf(const std::vector<std::string>& args, std::size_t& i, const std::string& name)
{
    if (args[i] == name)
        return i + 1 < args.size() ? args[++i] : std::string();
    if (args[i].rfind(name + "=", 0) == 0)
        return args[i].substr(name.size() + 1);
    return std::nullopt;
}

// A port in digits only, 1 to 65535; 0 for anything else.
int portOf(const std::string& value)
{
    // The limit of five characters keeps std::stoi within range: 99999 is the largest it can see.
    // "70000" gets that far and is refused below, while "00022" gives 22.
    if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int port = std::stoi(value);
    return port <= 65535 ? port : 0;
}

// An exact comparison, so "SFTP" is not taken for "sftp".
bool oneOf(const std::string& value, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (value == word)
            return true;
    return false;
}

// The value of a text option; a missing one is the error.
std::string textError(const std::string& name, const std::string& value)
{
    return value.empty() ? filled(translated("cli", "%1 needs a value"), {name}) : std::string();
}

} // namespace

bool takeSiteOption(const std::vector<std::string>& args, std::size_t& i, CommandArguments& result, std::string& error)
{
    CommandArguments::SiteOptions& site = result.site;
    // The name without its value, "--server" for "--server=HOST". Without a "=" find() gives npos
    // and substr keeps the whole word.
    const std::string spelling = args[i].substr(0, args[i].find('='));
    // Remembers the first site option alone, which siteOptionsError names when the command takes
    // none.
    const auto given = [&] {
        if (site.firstGiven.empty())
            site.firstGiven = spelling;
    };
    const std::array<std::pair<const char*, std::optional<std::string> CommandArguments::SiteOptions::*>, 4> texts = {
        {{"--server", &CommandArguments::SiteOptions::server},
         {"--user", &CommandArguments::SiteOptions::user},
         {"--path", &CommandArguments::SiteOptions::path},
         {"--url", &CommandArguments::SiteOptions::url}}};
    for (const auto& [name, field] : texts) {
        if (std::optional<std::string> value = valueOf(args, i, name)) {
            // An empty user is a site's own choice; the others need a value.
            error = std::string(name) == "--user" ? std::string() : textError(name, *value);
            site.*field = std::move(*value);
            given();
            return true;
        }
    }
    // Trying one option after another is harmless, because valueOf moves i only when the name
    // matches.
    if (std::optional<std::string> value = valueOf(args, i, "--port")) {
        site.port = portOf(*value);
        // portOf's 0 stands for every refused value, as 0 is no valid port here.
        if (*site.port == 0)
            error = filled(translated("cli", "--port needs a number from 1 to 65535, not '%1'"), {*value});
        given();
    } else if (std::optional<std::string> value = valueOf(args, i, "--protocol")) {
        if (!oneOf(*value, {"ftp", "sftp"}))
            error = filled(translated("cli", "--protocol needs ftp or sftp, not '%1'"), {*value});
        site.protocol = std::move(*value);
        given();
    } else if (std::optional<std::string> value = valueOf(args, i, "--encryption")) {
        if (!oneOf(*value, {"none", "explicit-if-available", "explicit", "implicit"}))
            error = filled(translated("cli", "--encryption needs none, explicit-if-available, explicit or implicit, not '%1'"),
                           {*value});
        site.encryption = std::move(*value);
        given();
    } else if (args[i] == "--password-stdin") {
        // A bare switch: "--password-stdin=x" does not match and is left to the caller.
        site.passwordStdin = true;
        given();
    } else if (std::optional<std::string> value = valueOf(args, i, "--fingerprint")) {
        // An SFTP host key as ssh-keygen -l shows it, or a certificate's pin as libcurl takes it.
        if (value->rfind("SHA256:", 0) != 0 && value->rfind("sha256//", 0) != 0)
            error = filled(translated("cli", "--fingerprint needs SHA256:... (an SFTP host key) or sha256//... (a "
                                             "certificate's pin), not '%1'"),
                           {*value});
        // Does not go through given(), since it belongs to another command and is checked
        // separately.
        result.fingerprint = std::move(*value);
    } else {
        // i and error are unchanged here, so the caller can try the word as something else.
        return false;
    }
    return true;
}

std::string siteOptionsError(const CommandArguments& result)
{
    const bool siteCommand = result.command == Command::Add || result.command == Command::Edit;
    if (!result.site.firstGiven.empty() && !siteCommand)
        return filled(translated("cli", "%1 belongs to %2"), {result.site.firstGiven, translated("cli", "the add and edit commands")});
    if (!result.fingerprint.empty() && result.command != Command::Trust)
        return filled(translated("cli", "%1 belongs to %2"), {"--fingerprint", translated("cli", "the trust command")});
    // An edit may leave the server out, because the site already has its fields; a new site has
    // none to fall back on.
    if (result.command == Command::Add && !result.site.server)
        return translated("cli", "add needs --server HOST");
    return {};
}
