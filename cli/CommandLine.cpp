#include "cli/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>

#include "BuildConfig.h"
#include "base/AsciiCase.h"
#include "base/FailureText.h"
#include "base/Translation.h"
#include "cli/CommandArguments.h"
#include "cli/CommandNames.h"
#include "cli/ExitStatus.h"
#include "cli/JsonOutput.h"
#include "cli/NetrcLogin.h"
#include "cli/PasswordlessStore.h"
#include "cli/ReadOnlySavePrompt.h"
#include "cli/ReadThroughStore.h"
#include "cli/RunReport.h"
#include "cli/RunTiming.h"
#include "cli/SignalCancel.h"
#include "cli/SiteListCommands.h"
#include "cli/TerminalText.h"
#include "cli/TerminalView.h"
#include "net/PeerTrustError.h"
#include "net/TransferSession.h"
#include "progress/ErrorHints.h"
#include "progress/ProgressReporter.h"
#include "release/ReleaseAddress.h"
#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"
#include "sites/KeychainSecretStore.h"
#include "sites/SiteListWarnings.h"
#include "update/PasswordRefusal.h"
#include "update/SiteConnection.h"
#include "update/SiteRollback.h"
#include "update/SiteVerification.h"
#include "update/StatusCheck.h"
#include "update/UpdateRun.h"

namespace {

// What every command shares: the program's name for its messages.
struct Context
{
    std::string program;

    void say(const std::string& text) const
    {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
        std::fflush(stderr);
    }

    int usageError(const std::string& text) const
    {
        const std::string hint = filled(translated("cli", "Try '%1 --help' for more information."), {program});
        std::fprintf(stderr, "%s: %s\n%s\n", program.c_str(), text.c_str(), hint.c_str());
        return kExitUsage;
    }

    // The commands only read the list: a list that is not there is a mistake worth saying, where
    // the window would simply start with an empty list.
    bool listReadable(const std::string& path) const
    {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            say(filled(translated("cli", "cannot read the site list %1: it is a folder; give the file with --sites FILE"),
                       {path}));
            return false;
        }
        if (::access(path.c_str(), R_OK) == 0)
            return true;
        say(filled(translated("cli", "cannot read the site list %1: %2"), {path, std::strerror(errno)}));
        return false;
    }

    // What the reader passed over in the list, said once before the command's own output.
    void warnAboutList(const std::string& path) const
    {
        for (const std::string& warning : siteListFileWarnings(path))
            say(warning);
    }

    // The command that trusts the site's server, ready to paste into a shell.
    std::string trustCommand(const std::string& listPath, const CSiteInfo& site) const
    {
        return trustCommandLine(program, listPath, site.m_strName);
    }
};

// A field of list's lines: a tab, a backslash and the control bytes are written \t, \\ and \xHH,
// so that every line has its six tabs and nothing in it steers a terminal.
std::string escapedField(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (byte < 0x20 || byte == 0x7F)
            out += std::string("\\x") + digits[byte >> 4] + digits[byte & 0xF];
        else
            out += c;
    }
    return out;
}

int listSites(const Context& context, const std::string& listPath, bool json)
{
    PasswordlessStore store; // list never shows a password, so it never reads one
    ReadOnlySavePrompt prompt(context.program);
    CSiteArray sites(store, prompt, listPath);
    if (!context.listReadable(sites.GetSiteListPath()))
        return kExitFailed;
    context.warnAboutList(sites.GetSiteListPath());
    sites.LoadSites();
    if (json)
        std::fputs(siteListJson(sites).c_str(), stdout);
    for (int i = 0; !json && i < sites.GetSiteCount(); ++i) {
        const CSiteInfo& site = *sites.GetSite(i);
        std::printf("%s\t%s\t%d\t%d\t%s\t%s\t%d\n", escapedField(site.m_strName).c_str(),
                    escapedField(site.m_strServer).c_str(), site.m_nPort, site.m_bPassive ? 1 : 0,
                    escapedField(site.m_strUser).c_str(), escapedField(site.m_strPath).c_str(), i + 1);
    }
    return std::fflush(stdout) == 0 ? kExitCompleted : kExitFailed;
}

// The sites of the list whose names were given, in list order; an unknown name is a usage error.
bool chooseSites(const Context& context, const CSiteArray& sites, const CommandArguments& arguments,
                 std::vector<CSiteInfo*>& chosen)
{
    for (const std::string& name : arguments.names) {
        if (namedSite(sites, name) == nullptr) {
            context.usageError(filled(translated("cli", "no site named '%1' in %2"), {name, sites.GetSiteListPath()}));
            return false;
        }
    }
    for (int i = 0; i < sites.GetSiteCount(); ++i) {
        CSiteInfo* site = sites.GetSite(i);
        bool wanted = arguments.all;
        for (const std::string& name : arguments.names)
            wanted = wanted || (isSiteNumber(name) ? namedSite(sites, name) == site : site->m_strName == name);
        if (wanted)
            chosen.push_back(site);
    }
    return true;
}

// Where the chosen sites' passwords come from when the list and the store gave none: the netrc
// file. A netrc file that is not used is said on standard error before anything logs in; a site
// that is then still without the password the store could not give is refused at its login
// (update/PasswordRefusal.h), with the store's error in its line.
void findMissingPasswords(const Context& context, const std::vector<CSiteInfo*>& sites)
{
    const std::string refusal = takeMissingPasswordsFromNetrc(sites);
    if (!refusal.empty())
        context.say(refusal);
}

// Runs an update or a status check with the terminal as its progress window; Ctrl-C lands where
// Cancel would. Answers false when the run could not start, after saying why.
bool runOnTerminal(const Context& context, TerminalView& view, const std::function<RunResult(ProgressReporter&)>& run,
                   RunResult& result, bool& cancelRequested)
{
    ProgressReporter reporter(view);
    SignalCancel cancelOnSignal;
    view.watchCancel(reporter.m_bCancel, SignalCancel::flag());
    const RunTiming timing; // for the benchmark, where UPORMIVA_TIMING_FILE asks for it
    const auto writeTiming = [&] {
        std::string why;
        if (!timing.writeIfAsked(why))
            context.say(filled(translated("cli", "cannot write the timing file %1"), {why}));
    };
    try {
        result = run(reporter);
    } catch (const std::exception& failure) {
        // Only the opening of the transfer session leaves the run this way.
        view.finish();
        writeTiming();
        context.say(failureText(failure));
        return false;
    }
    view.finish();
    writeTiming();
    cancelRequested = reporter.m_bCancel || SignalCancel::requested();
    return true;
}

int updateSites(const Context& context, const CSiteArray& sites, const std::vector<CSiteInfo*>& chosen,
                const CommandArguments& arguments, const std::string& releaseUrl, const LoginRefusal& refusal)
{
    TerminalView view(stdout, stderr, arguments.quiet ? TerminalView::Shown::ErrorLines : TerminalView::Shown::Log,
                      arguments.verbose);
    RunResult result;
    bool cancelRequested = false;
    const auto run = [&](ProgressReporter& reporter) {
        RunOptions options{arguments.keepGoing, refusal, {}, {}, {}};
        options.sitesAtOnce = arguments.sitesAtOnce != 0 ? arguments.sitesAtOnce : kUpdateSitesAtOnce;
        options.trustCommand = [&](const CSiteInfo& site) { return context.trustCommand(sites.GetSiteListPath(), site); };
        return RunUpdate(reporter, chosen, arguments.always ? 1 : 0, releaseUrl, options);
    };
    if (!runOnTerminal(context, view, run, result, cancelRequested))
        return kExitFailed;
    if (!arguments.quiet || somethingHappened(result)) {
        for (const std::string& line : summaryLines(result))
            view.writeLine(line);
    }
    return exitStatusOf(result.outcome, cancelRequested);
}

// The dry run: the run's log is not shown; each site's line, or the JSON document, says it all.
int checkStatus(const Context& context, const CSiteArray& sites, const std::vector<CSiteInfo*>& chosen,
                const CommandArguments& arguments, const std::string& releaseUrl, const LoginRefusal& refusal)
{
    TerminalView view(stdout, stderr, TerminalView::Shown::Nothing, arguments.verbose);
    RunResult result;
    bool cancelRequested = false;
    const TrustCommand trust = [&](const CSiteInfo& site) { return context.trustCommand(sites.GetSiteListPath(), site); };
    const int atOnce = arguments.sitesAtOnce != 0 ? arguments.sitesAtOnce : kStatusSitesAtOnce;
    const auto run = [&](ProgressReporter& reporter) {
        return checkSites(reporter, chosen, releaseUrl, refusal, trust, atOnce);
    };
    if (!runOnTerminal(context, view, run, result, cancelRequested))
        return kExitFailed;
    if (arguments.json) {
        std::fputs(statusJson(result, sites).c_str(), stdout);
        std::fflush(stdout);
    } else {
        for (const std::string& line : statusLines(result, arguments.quiet))
            view.writeLine(line);
    }
    return checkExitStatusOf(result, cancelRequested);
}

// The site editor's Verify for a stored site: the success text on standard output, anything else
// on standard error. An empty version.txt shows nothing and is not a success.
int showVerification(const CSiteInfo& site, const std::string& refusal)
{
    if (!refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        std::fflush(stderr);
        return kExitFailed;
    }
    const SiteVerification found = verifySite(site);
    if (found.outcome == SiteVerification::Outcome::NoLine)
        return kExitFailed;
    const bool succeeded = found.outcome == SiteVerification::Outcome::Version;
    std::FILE* stream = succeeded ? stdout : stderr;
    std::fprintf(stream, "%s\n", (succeeded ? found.message() : found.messageWithHint()).c_str());
    if (!found.previousMessage().empty())
        std::fprintf(stream, "%s\n", found.previousMessage().c_str());
    std::fflush(stream);
    return succeeded ? kExitCompleted : kExitFailed;
}

// Puts back the release that the site's last update kept, with the terminal as its progress
// window; the log is written as it grows. 0 once it is back; 1 when the site keeps none, or it
// could not be put back; 130 for Ctrl-C.
int rollBackSite(const Context& context, CSiteInfo& site, const std::string& releaseUrl, const LoginRefusal& refusal)
{
    TerminalView view(stdout, stderr, TerminalView::Shown::Log, false);
    ProgressReporter reporter(view);
    SignalCancel cancelOnSignal;
    view.watchCancel(reporter.m_bCancel, SignalCancel::flag());
    RollbackResult result;
    try {
        RunOptions options;
        options.refuseLogin = refusal;
        result = RunRollback(reporter, site, releaseUrl, options);
    } catch (const std::exception& failure) {
        view.finish();
        context.say(failureText(failure));
        return kExitFailed;
    }
    view.finish();
    if (result.outcome == RollbackOutcome::Canceled || SignalCancel::requested())
        return kExitCanceled;
    return result.outcome == RollbackOutcome::PutBack ? kExitCompleted : kExitFailed;
}

// The user's answer on the terminal: a line that says yes. End of input, or anything else, is no.
bool answeredYes()
{
    std::string answer;
    for (char c = 0; answer.size() < 64;) {
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n' || c == '\r')
            break;
        answer += asciiLower(c);
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!answer.empty() && blank(answer.back()))
        answer.pop_back();
    while (!answer.empty() && blank(answer.front()))
        answer.erase(answer.begin());
    return answer == "y" || answer == "yes";
}

// Shows the certificate or host key of the site's server and, on a terminal, asks whether the site
// is to trust it; yes writes its fingerprint into the site's section of the list, the one change
// the command line ever makes to the list. Nothing reaches the server beyond the handshake.
int trustSite(const Context& context, const CommandArguments& arguments)
{
    PasswordlessStore store; // no login, so no password is read
    ReadOnlySavePrompt prompt(context.program);
    CSiteArray sites(store, prompt, arguments.sitesPath);
    if (!context.listReadable(sites.GetSiteListPath()))
        return kExitFailed;
    sites.LoadSites();
    const std::string& name = arguments.names.front();
    CSiteInfo* site = namedSite(sites, name);
    if (site == nullptr)
        return context.usageError(filled(translated("cli", "no site named '%1' in %2"), {name, sites.GetSiteListPath()}));

    // What the server sent (a certificate's subject) must not steer the terminal it is shown on.
    const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
    const auto shown = [terminal](const std::string& text) { return terminal ? harmless(text, true) : text; };
    TransferSession session;
    std::optional<PeerTrustError> untrusted;
    try {
        const PeerIdentity identity = identifySite(session, *site);
        const bool hostKey = identity.kind == PeerIdentity::Kind::HostKey;
        const std::string said = hostKey ? filled(translated("cli", "The host key of %1 is trusted already: %2"),
                                                      {shown(identity.server), shown(identity.describe())})
                                         : filled(translated("cli", "The certificate of %1 is trusted already: %2"),
                                                      {shown(identity.server), shown(identity.describe())});
        std::printf("%s\n", said.c_str());
        return std::fflush(stdout) == 0 ? kExitCompleted : kExitFailed;
    } catch (const PeerTrustError& failure) {
        untrusted = failure;
    }
    std::printf("%s\n\n", shown(untrustedPeerText(*untrusted)).c_str());
    std::fflush(stdout);
    // Only a person can judge a fingerprint: a script or a pipe never gets to trust one.
    if (!terminal) {
        context.say(filled(translated("cli", "nothing was trusted: there is no terminal to ask on; run this on a terminal: %1"),
                           {context.trustCommand(sites.GetSiteListPath(), *site)}));
        return kExitFailed;
    }
    const bool changed = untrusted->problem() == PeerTrustError::Problem::Changed;
    const std::string question = changed ? filled(translated("cli", "Replace what the site '%1' trusts with it? [y/N] "), {shown(name)})
                                         : filled(translated("cli", "Trust it for the site '%1'? [y/N] "), {shown(name)});
    std::fputs(question.c_str(), stdout);
    std::fflush(stdout);
    if (!answeredYes()) {
        std::printf("%s\n", translated("cli", "Nothing was trusted.").c_str());
        std::fflush(stdout);
        return kExitFailed;
    }
    trustPeer(*site, untrusted->identity());
    if (!sites.saveTrust(*site))
        return kExitFailed;
    const bool hostKey = untrusted->identity().kind == PeerIdentity::Kind::HostKey;
    const std::string trusted = filled(translated("cli", "The site '%1' now trusts it: %2=%3 is in %4"),
                                           {shown(name), hostKey ? "HostKey" : "TlsPin",
                                            shown(untrusted->identity().fingerprint), shown(sites.GetSiteListPath())});
    std::printf("%s\n", trusted.c_str());
    return std::fflush(stdout) == 0 ? kExitCompleted : kExitFailed;
}

int runCommand(const Context& context, const CommandArguments& arguments)
{
    if (arguments.command == CommandArguments::Command::List)
        return listSites(context, arguments.sitesPath, arguments.json);
    if (arguments.command == CommandArguments::Command::Trust)
        return trustSite(context, arguments);
    if (arguments.command == CommandArguments::Command::Import || arguments.command == CommandArguments::Command::Add
        || arguments.command == CommandArguments::Command::Edit || arguments.command == CommandArguments::Command::Remove)
        return runSiteListCommand(context.program, arguments);

    KeychainSecretStore keychain;
    ReadThroughStore store(keychain);
    ReadOnlySavePrompt prompt(context.program);
    CSiteArray sites(store, prompt, arguments.sitesPath);
    if (!context.listReadable(sites.GetSiteListPath()))
        return kExitFailed;
    if (arguments.command != CommandArguments::Command::Verify)
        context.warnAboutList(sites.GetSiteListPath());
    sites.LoadSites();

    std::vector<CSiteInfo*> chosen;
    if (arguments.command == CommandArguments::Command::Verify || arguments.command == CommandArguments::Command::Rollback) {
        CSiteInfo* site = namedSite(sites, arguments.names.front());
        if (site == nullptr)
            return context.usageError(
                filled(translated("cli", "no site named '%1' in %2"), {arguments.names.front(), sites.GetSiteListPath()}));
        chosen.push_back(site);
    } else if (!chooseSites(context, sites, arguments, chosen)) {
        return kExitUsage;
    }
    findMissingPasswords(context, chosen);
    const LoginRefusal refusal = refuseUnreadPasswords(sites);

    switch (arguments.command) {
    case CommandArguments::Command::Verify:
        return showVerification(*chosen.front(), refusal(*chosen.front()));
    case CommandArguments::Command::Status:
        return checkStatus(context, sites, chosen, arguments, releaseAddressFromEnvironment(), refusal);
    case CommandArguments::Command::Rollback:
        return rollBackSite(context, *chosen.front(), releaseAddressFromEnvironment(), refusal);
    default:
        break;
    }
    return updateSites(context, sites, chosen, arguments, releaseAddressFromEnvironment(), refusal);
}

} // namespace

int runCommandLine(int argc, char** argv, const std::string& program, WindowStarter openWindows)
{
    const Context context{program};
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (openWindows != nullptr) {
        // --sites is ours; the windows get the program's name and Qt's own options (-style ...),
        // and their own application. With a command word Qt's options are usage errors.
        std::vector<std::string> ours = args;
        const std::vector<std::string> qtOptions = CommandArguments::takeWindowOptions(ours);
        if (const CommandArguments windows = CommandArguments::parse(ours);
            windows.error.empty() && windows.command == CommandArguments::Command::Window) {
            std::vector<std::string> kept = qtOptions;
            std::vector<char*> windowArgv{argv[0]};
            for (std::string& option : kept)
                windowArgv.push_back(option.data());
            int windowArgc = static_cast<int>(windowArgv.size());
            windowArgv.push_back(nullptr);
            return openWindows(windowArgc, windowArgv.data(), windows.sitesPath, releaseAddressFromEnvironment());
        }
    }

    // The secret store answers through Qt's event dispatcher, and the texts through its
    // translations; no window and no display needed. What was said of the arguments is said
    // again in the user's language.
    int appArgc = 1;
    QCoreApplication application(appArgc, argv);
    installTranslations();
    const CommandArguments arguments = CommandArguments::parse(args);
    if (!arguments.error.empty())
        return context.usageError(arguments.error);

    switch (arguments.command) {
    case CommandArguments::Command::Help: {
        if (arguments.helpFor != CommandArguments::Command::Window) {
            std::printf("%s", CommandArguments::commandUsage(program, arguments.helpFor).c_str());
            return kExitCompleted;
        }
        PasswordlessStore store;
        ReadOnlySavePrompt prompt(program);
        const CSiteArray sites(store, prompt, arguments.sitesPath);
        const std::string inUse = filled(translated("cli", "Site list in use: %1"), {sites.GetSiteListPath()});
        std::printf("%s\n%s\n", CommandArguments::usage(program, openWindows != nullptr).c_str(), inUse.c_str());
        return kExitCompleted;
    }
    case CommandArguments::Command::Version:
        std::printf("%s %s\n", program.c_str(), UPORMIVA_VERSION);
        return kExitCompleted;
    case CommandArguments::Command::Window:
        return context.usageError(translated("cli", "a command is needed")); // the windows' program opened them above
    default:
        break;
    }
    try {
        return runCommand(context, arguments);
    } catch (const std::exception& failure) {
        context.say(failureText(failure));
        return kExitFailed;
    }
}
