/*
 * Sends the parsed arguments down one of three paths: help and version print and return, the
 * window command starts the graphical program, and the other commands run without a display
 * through runCommand. Listing needs neither Qt nor the secret store, while updating and verifying
 * load the list with its passwords under a QCoreApplication. Results go to standard output and
 * errors to standard error. The helpers print their own messages, and their return values become
 * the exit status: 1 for a failure, 2 for wrong usage.
 */
#include "app/CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>

#include "BuildConfig.h"
#include "app/CUpdaterApp.h"
#include "app/CommandArguments.h"
#include "app/PasswordlessStore.h"
#include "app/ReadOnlySavePrompt.h"
#include "app/ReportingSecretStore.h"
#include "app/SignalCancel.h"
#include "app/SiteVerifier.h"
#include "app/TerminalView.h"
#include "net/Failure.h"
#include "release/ReleaseAddress.h"
#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"
#include "sites/KeychainSecretStore.h"
#include "update/ProgressReporter.h"
#include "update/UpdateRun.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Returns the status so that a caller can report and leave in one statement.
int usageError(const std::string& text)
{
    std::fprintf(stderr, "upormiva: %s\nTry 'upormiva --help' for more information.\n", text.c_str());
    return kUsage;
}

// The secret-store entries belong to the list file, so the same file must always be named alike.
std::string absoluteListPath(const std::string& path)
{
    // An empty path stands for the usual list and must stay empty; made absolute, it would no
    // longer say so.
    if (path.empty())
        return path;
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    // Normalizing works on the text alone and follows no links: in /home/u, lists/../sites becomes
    // /home/u/sites. If the path cannot be made absolute, it is used as given.
    return error ? path : absolute.lexically_normal().string();
}

// The commands only read the list: a list that is not there is a mistake worth saying, where
// the window would simply start with an empty list.
bool listReadable(const std::string& path)
{
    if (::access(path.c_str(), R_OK) == 0)
        return true;
    // errno still holds the reason from access(), as nothing has been called in between.
    std::fprintf(stderr, "upormiva: cannot read the site list %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

int listSites(const std::string& listPath)
{
    PasswordlessStore store; // list never shows a password, so it never reads one
    ReadOnlySavePrompt prompt;
    CSiteArray sites(store, prompt, listPath);
    if (!listReadable(sites.GetSiteListPath()))
        return kFailed;
    sites.LoadSites();
    for (int i = 0; i < sites.GetSiteCount(); ++i) {
        const CSiteInfo& site = *sites.GetSite(i);
        // One line per site with tabs between name, server, port, passive mode as 1 or 0, user and
        // path.
        std::printf("%s\t%s\t%d\t%d\t%s\t%s\n", site.m_strName.c_str(), site.m_strServer.c_str(), site.m_nPort,
                    site.m_bPassive ? 1 : 0, site.m_strUser.c_str(), site.m_strPath.c_str());
    }
    // printf may only have filled a buffer, so a full disk or a closed pipe can first show up
    // here.
    return std::fflush(stdout) == 0 ? 0 : kFailed;
}

// The sites of the list whose names were given, in list order; an unknown name is a usage error.
bool chooseSites(const CSiteArray& sites, const CommandArguments& arguments, std::vector<CSiteInfo*>& chosen)
{
    // All the names are checked before a site is chosen, so one mistyped name stops the whole
    // command before it updates anything.
    for (const std::string& name : arguments.names) {
        bool known = false;
        for (int i = 0; i < sites.GetSiteCount() && !known; ++i)
            known = sites.GetSite(i)->m_strName == name;
        if (!known) {
            usageError("no site named '" + name + "' in " + sites.GetSiteListPath());
            return false;
        }
    }
    for (int i = 0; i < sites.GetSiteCount(); ++i) {
        CSiteInfo* site = sites.GetSite(i);
        // Going through the sites, not the names, keeps the list's order and takes a site once
        // even if its name was given twice; sites sharing a name are all taken.
        bool wanted = arguments.all;
        for (const std::string& name : arguments.names)
            wanted = wanted || site->m_strName == name;
        if (wanted)
            chosen.push_back(site);
    }
    return true;
}

std::string failureText(const std::exception& failure)
{
    if (const auto* ours = dynamic_cast<const Failure*>(&failure)) {
        // The buffer starts with a text of its own, so there is something to print if
        // GetErrorMessage leaves it alone.
        char buffer[600] = "Unknown error";
        ours->GetErrorMessage(buffer, sizeof buffer);
        return buffer;
    }
    return failure.what();
}

int updateSites(const CSiteArray& sites, const CommandArguments& arguments, const std::string& releaseUrl)
{
    std::vector<CSiteInfo*> chosen;
    if (!chooseSites(sites, arguments, chosen))
        return kUsage;

    TerminalView view(stdout, stderr);
    ProgressReporter reporter(view);
    SignalCancel cancelOnSignal;
    // Joins the reporter's cancel flag and the signal's before the run begins.
    view.watchCancel(reporter.m_bCancel, SignalCancel::flag());
    try {
        RunUpdate(reporter, chosen, arguments.always ? 1 : 0, releaseUrl);
    } catch (const std::exception& failure) {
        // Only the opening of the transfer session leaves the run this way.
        view.finish();
        std::fprintf(stderr, "upormiva: %s\n", failureText(failure).c_str());
        return kFailed;
    }
    view.finish();
    // The signal flag is asked as well, so a signal that has not reached the reporter's flag still
    // counts as a cancel.
    return view.exitStatus(reporter.m_bCancel || SignalCancel::requested());
}

int verifySite(const CSiteArray& sites, const std::string& name)
{
    for (int i = 0; i < sites.GetSiteCount(); ++i) {
        // With several sites of that name, the first in the list is verified.
        if (sites.GetSite(i)->m_strName == name)
            return SiteVerifier::verify(*sites.GetSite(i), stdout, stderr);
    }
    return usageError("no site named '" + name + "' in " + sites.GetSiteListPath());
}

int runCommand(char** argv, const CommandArguments& arguments)
{
    if (arguments.command == CommandArguments::Command::List)
        return listSites(absoluteListPath(arguments.sitesPath));

    // The secret store answers through Qt's event dispatcher; no window and no display needed.
    int appArgc = 1;
    // A count of 1 keeps the command's own arguments from Qt. Qt holds a reference to appArgc, so
    // it has to outlive the application.
    QCoreApplication application(appArgc, argv);
    KeychainSecretStore keychain;
    ReportingSecretStore store(keychain, stderr);
    ReadOnlySavePrompt prompt;
    CSiteArray sites(store, prompt, absoluteListPath(arguments.sitesPath));
    if (!listReadable(sites.GetSiteListPath()))
        return kFailed;
    sites.LoadSites();
    // front() relies on the parser having accepted verify only with a name.
    if (arguments.command == CommandArguments::Command::Verify)
        return verifySite(sites, arguments.names.front());
    return updateSites(sites, arguments, releaseAddressFromEnvironment());
}

} // namespace

int CommandLine::run(int argc, char** argv)
{
    const CommandArguments arguments = CommandArguments::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!arguments.error.empty())
        return usageError(arguments.error);

    switch (arguments.command) {
    case CommandArguments::Command::Help: {
        // The list object is made just to ask for its path; nothing is loaded.
        PasswordlessStore store;
        ReadOnlySavePrompt prompt;
        const CSiteArray sites(store, prompt, absoluteListPath(arguments.sitesPath));
        std::printf("%s\nSite list in use: %s\n", CommandArguments::usage(), sites.GetSiteListPath().c_str());
        return 0;
    }
    case CommandArguments::Command::Version:
        std::printf("upormiva %s\n", UPORMIVA_VERSION);
        return 0;
    case CommandArguments::Command::Window: {
        CUpdaterApp::Options options;
        options.siteListPath = absoluteListPath(arguments.sitesPath);
        options.releaseUrl = releaseAddressFromEnvironment();
        // --sites is ours; the windows get the program's name alone.
        int windowArgc = 1;
        return CUpdaterApp::run(windowArgc, argv, options);
    }
    default:
        break;
    }
    // List, update and verify arrive here; an exception that escapes them becomes a message and
    // status 1.
    try {
        return runCommand(argv, arguments);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "upormiva: %s\n", failureText(failure).c_str());
        return kFailed;
    }
}
