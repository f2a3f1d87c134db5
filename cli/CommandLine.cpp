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
#include "cli/CommandContext.h"
#include "cli/CommandNames.h"
#include "cli/ExitStatus.h"
#include "cli/JsonOutput.h"
#include "cli/LogFile.h"
#include "cli/NetrcLogin.h"
#include "cli/QuietReport.h"
#include "cli/PasswordlessStore.h"
#include "cli/ReadOnlySavePrompt.h"
#include "cli/ReadThroughStore.h"
#include "cli/RunReport.h"
#include "cli/RunTiming.h"
#include "cli/SignalCancel.h"
#include "cli/SiteListCommands.h"
#include "cli/TrustCommand.h"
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

using Context = CommandContext;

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

// --log-file: the file the run's log is copied to. False after saying why it cannot be opened.
bool openLogFile(const Context& context, const CommandArguments& arguments, LogFile& file, TerminalView& view)
{
    if (arguments.logFile.empty())
        return true;
    if (const std::string why = file.open(arguments.logFile); !why.empty()) {
        context.say(filled(translated("cli", "cannot write the log file %1: %2"), {arguments.logFile, why}));
        return false;
    }
    view.copyLogTo(file);
    return true;
}

int updateSites(const Context& context, const CSiteArray& sites, const std::vector<CSiteInfo*>& chosen,
                const CommandArguments& arguments, const std::string& releaseUrl, const LoginRefusal& refusal)
{
    TerminalView view(stdout, stderr, arguments.quiet ? TerminalView::Shown::ErrorLines : TerminalView::Shown::Log,
                      arguments.verbose);
    LogFile logFile;
    if (!openLogFile(context, arguments, logFile, view))
        return kExitFailed;
    QuietReport quietReport;
    if (arguments.quiet)
        view.gatherErrors(quietReport);
    RunResult result;
    bool cancelRequested = false;
    const auto run = [&](ProgressReporter& reporter) {
        RunOptions options{arguments.keepGoing, refusal, {}, {}, {}};
        options.sitesAtOnce = arguments.sitesAtOnce != 0 ? arguments.sitesAtOnce : kUpdateSitesAtOnce;
        options.trustCommand = [&](const CSiteInfo& site) { return context.trustCommand(sites.GetSiteListPath(), site); };
        return RunUpdate(reporter, chosen, arguments.always ? 1 : 0, releaseUrl, options);
    };
    const bool ran = runOnTerminal(context, view, run, result, cancelRequested);
    std::vector<std::string> siteOrder;
    for (const CSiteInfo* site : chosen)
        siteOrder.push_back(site->m_strName);
    for (const std::string& line : quietReport.lines(siteOrder))
        view.writeLine(line, false);
    if (!ran)
        return kExitFailed;
    if (!arguments.quiet || somethingHappened(result)) {
        for (const std::string& line : summaryLines(result, !arguments.quiet))
            view.writeLine(line);
    }
    return exitStatusOf(result.outcome, cancelRequested);
}

// The dry run: the run's log is not shown; each site's line, or the JSON document, says it all.
int checkStatus(const Context& context, const CSiteArray& sites, const std::vector<CSiteInfo*>& chosen,
                const CommandArguments& arguments, const std::string& releaseUrl, const LoginRefusal& refusal)
{
    TerminalView view(stdout, stderr, TerminalView::Shown::Nothing, arguments.verbose);
    LogFile logFile;
    if (!openLogFile(context, arguments, logFile, view))
        return kExitFailed;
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
