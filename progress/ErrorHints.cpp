/*
 * Chooses a next step for the user from a failure's type and code, or from the site's settings.
 * Failures are told apart by dynamic_cast, and one that matches no case gets an empty string,
 * which ProgressReporter::ReportError takes as no hint line. The trust command is meant for a
 * shell, so trustCommandLine passes the site's name, and the list's path where needed, through
 * shellQuoted.
 */
#include "progress/ErrorHints.h"

#include <curl/curl.h>

#include "base/Translation.h"
#include "net/PeerTrustError.h"
#include "net/TransferError.h"
#include "sites/CSiteInfo.h"

std::string connectHint(const std::exception& failure, const CSiteInfo& site, const TrustCommand& trustCommand,
                        bool trustAsked)
{
    if (const auto* untrusted = dynamic_cast<const PeerTrustError*>(&failure)) {
        // An empty trustCommand has to be caught here, since calling an empty std::function throws
        // std::bad_function_call.
        if (!trustCommand || (trustAsked && untrusted->problem() != PeerTrustError::Problem::Changed))
            return {};
        return filled(translated("update", "Run: %1"), {trustCommand(site)});
    }
    const auto* transfer = dynamic_cast<const TransferError*>(&failure);
    if (transfer == nullptr)
        return {};
    switch (transfer->code()) {
    // One refusal has two numbers: 530 is the server's FTP reply, CURLE_LOGIN_DENIED is libcurl's
    // own error.
    case 530:
    case CURLE_LOGIN_DENIED:
        // The password is where it came from: the netrc file, else the store the site editor fills.
        if (!site.m_netrcFile.empty())
            return filled(translated("update", "Check the user name in the site editor and the password in the netrc file %1."),
                          {site.m_netrcFile});
        return translated("update", "Check the user name and password in the site editor.");
    case CURLE_COULDNT_CONNECT:
        return translated("update", "Check the server and port in the site editor: nothing there took the connection.");
    case CURLE_COULDNT_RESOLVE_HOST:
        return translated("update", "Check the server name in the site editor: no such host is known.");
    default:
        break;
    }
    return {};
}

std::string missingVersionHint(const std::exception& failure)
{
    const auto* transfer = dynamic_cast<const TransferError*>(&failure);
    // Only where the server said the file is not there: a lost connection says nothing of the Path.
    if (transfer == nullptr || (transfer->code() != 550 && transfer->code() != CURLE_REMOTE_FILE_NOT_FOUND))
        return {};
    return translated("update", "Check the site's Path: the folder holds no version.txt.");
}

std::string refusedFolderHint()
{
    return translated("update", "Check the site's Path in the site editor.");
}

std::string untouchedSiteHint()
{
    return translated("update", "The site was left as it was.");
}

std::string missingPasswordHint(const CSiteInfo& site)
{
    // A netrc file was there but not used: adding an entry to it would not help.
    if (!site.m_netrcRefusal.empty())
        return filled(translated("update", "No password from the secret store, and %1."), {site.m_netrcRefusal});
    return filled(translated("update", "Add a netrc entry for %1 and %2, or store the password from the window."),
                  {site.m_strServer, site.m_strUser});
}

std::string trustCommandLine(const std::string& program, const std::string& listPath, const std::string& name)
{
    // A character outside this list, such as a space, $ or ~, gets the path quoted. An empty path
    // is quoted too: '' keeps its place as an argument, where nothing at all would make "trust"
    // the value of --sites.
    const bool plain = !listPath.empty()
        && listPath.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+-:@,%")
            == std::string::npos;
    return program + " --sites " + (plain ? listPath : shellQuoted(listPath)) + " trust " + shellQuoted(name);
}

std::string shellQuoted(const std::string& name)
{
    std::string quoted = "'";
    for (const char c : name) {
        // Nothing can be escaped inside single quotes, so a quote in the name closes the string,
        // adds \' outside it and opens a new one. Every other byte goes in unchanged.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}
