/*
 * Connects to the site's server once and sorts the outcome in two. If identifySite returns, the
 * identity is trusted already and the command only says so. If it throws a PeerTrustError, the
 * identity in it is shown, then judged by --fingerprint or by the user, and at last written to the
 * named site and its neighbours one by one. One terminal flag is worked out early and handed down:
 * it decides whether a question can be asked and whether text goes through harmless() before it is
 * printed.
 */
#include "cli/TrustCommand.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/AsciiCase.h"
#include "base/Translation.h"
#include "cli/CommandNames.h"
#include "cli/ExitStatus.h"
#include "cli/PasswordlessStore.h"
#include "cli/ReadOnlySavePrompt.h"
#include "cli/TerminalText.h"
#include "net/PeerTrustError.h"
#include "net/TransferSession.h"
#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"
#include "update/SameHostSites.h"
#include "update/SiteConnection.h"

namespace {

// The user's answer on the terminal: a line that says yes. End of input, or anything else, is no.
bool answeredYes()
{
    std::string answer;
    // One byte at a time, so nothing after the end of the line is taken from the input. The limit
    // of 64 characters keeps a line without an end from growing the string.
    for (char c = 0; answer.size() < 64;) {
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        // A signal that interrupts the read is no answer; without the retry it would count as a
        // no.
        if (got < 0 && errno == EINTR)
            continue;
        // What came before the end still counts: "y" and then end of input is a yes, while an end
        // straight away leaves the empty answer, a no.
        if (got <= 0 || c == '\n' || c == '\r')
            break;
        answer += asciiLower(c);
    }
    // Blanks around the word don't matter: " Yes " was lowered to " yes " above and is cut to
    // "yes" here.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!answer.empty() && blank(answer.back()))
        answer.pop_back();
    while (!answer.empty() && blank(answer.front()))
        answer.erase(answer.begin());
    return answer == "y" || answer == "yes";
}

// 'B', 'C': the names of the sites, as the question gives them.
std::string quotedNames(const std::vector<CSiteInfo*>& sites, bool terminal)
{
    std::string names;
    for (const CSiteInfo* site : sites)
        names += (names.empty() ? "'" : ", '") + (terminal ? harmless(site->m_strName, false) : site->m_strName) + "'";
    return names;
}

// Whether the user, or --fingerprint, trusts what the server showed; says why not.
bool trustChosen(const CommandContext& context, const CommandArguments& arguments, const CSiteArray& sites,
                 const PeerTrustError& untrusted, const std::vector<CSiteInfo*>& others, bool terminal)
{
    const std::string& name = arguments.names.front();
    // With --fingerprint nobody is asked: the text must be equal character for character, and a
    // mismatch ends here instead of falling back to the question.
    if (!arguments.fingerprint.empty()) {
        if (arguments.fingerprint == untrusted.identity().fingerprint)
            return true;
        context.say(filled(translated("cli", "nothing was trusted: the server shows %1, not %2"),
                           {untrusted.identity().fingerprint, arguments.fingerprint}));
        return false;
    }
    // Only a person can judge a fingerprint: a script or a pipe never gets to trust one unseen.
    if (!terminal) {
        // The pointer can be followed unchecked because trustSite has already found this name in
        // the same list.
        context.say(filled(translated("cli", "nothing was trusted: there is no terminal to ask on; run this on a terminal: %1"),
                           {context.trustCommand(sites.GetSiteListPath(), *namedSite(sites, name))}));
        return false;
    }
    const std::string shownName = harmless(name, false);
    // Only a site without neighbours gets the wording about replacing; with neighbours one
    // question names them all, whether the key is new or changed.
    const bool changed = untrusted.problem() == PeerTrustError::Problem::Changed;
    std::string question;
    if (others.empty())
        question = changed ? filled(translated("cli", "Replace what the site '%1' trusts with it? [y/N] "), {shownName})
                           : filled(translated("cli", "Trust it for the site '%1'? [y/N] "), {shownName});
    else
        question = filled(translated("cli", "Trust it for the site '%1' and for the other sites of this server and "
                                            "port, %2? [y/N] "),
                          {shownName, quotedNames(others, true)});
    // The question has no line end and read() does not flush stdio, so without the flush the user
    // could face an empty prompt.
    std::fputs(question.c_str(), stdout);
    std::fflush(stdout);
    if (answeredYes())
        return true;
    std::printf("%s\n", translated("cli", "Nothing was trusted.").c_str());
    std::fflush(stdout);
    return false;
}

// Shows that the server is trusted already; --fingerprint naming another key is refused.
int trustedAlready(const CommandContext& context, const CommandArguments& arguments, const PeerIdentity& identity,
                   bool terminal)
{
    const auto shown = [terminal](const std::string& text) { return terminal ? harmless(text, true) : text; };
    if (!arguments.fingerprint.empty() && arguments.fingerprint != identity.fingerprint) {
        context.say(filled(translated("cli", "the server shows %1, not %2"), {identity.fingerprint, arguments.fingerprint}));
        return kExitFailed;
    }
    const bool hostKey = identity.kind == PeerIdentity::Kind::HostKey;
    const std::string said = hostKey ? filled(translated("cli", "The host key of %1 is trusted already: %2"),
                                              {shown(identity.server), shown(identity.describe())})
                                     : filled(translated("cli", "The certificate of %1 is trusted already: %2"),
                                              {shown(identity.server), shown(identity.describe())});
    std::printf("%s\n", said.c_str());
    // Buffered output may fail only when it is flushed, on a full disk for example, so the flush
    // decides the exit status.
    return std::fflush(stdout) == 0 ? kExitCompleted : kExitFailed;
}

} // namespace

int trustSite(const CommandContext& context, const CommandArguments& arguments)
{
    PasswordlessStore store; // no login, so no password is read
    ReadOnlySavePrompt prompt(context.program);
    CSiteArray sites(store, prompt, arguments.sitesPath);
    // Checked before loading, so an unreadable list is not reported as a missing site.
    if (!context.listReadable(sites.GetSiteListPath()))
        return kExitFailed;
    sites.LoadSites();
    // The caller must pass at least one name; front() of an empty vector is undefined.
    const std::string& name = arguments.names.front();
    CSiteInfo* site = namedSite(sites, name);
    if (site == nullptr)
        return context.usageError(filled(translated("cli", "no site named '%1' in %2"), {name, sites.GetSiteListPath()}));

    // What the server sent (a certificate's subject) must not steer the terminal it is shown on.
    const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
    const auto shown = [terminal](const std::string& text) { return terminal ? harmless(text, true) : text; };
    TransferSession session;
    // Declared outside the try because the caught exception ends with its handler; this copy keeps
    // the identity alive for the rest of the function.
    std::optional<PeerTrustError> untrusted;
    try {
        return trustedAlready(context, arguments, identifySite(session, *site), terminal);
    } catch (const PeerTrustError& failure) {
        untrusted = failure;
    }
    std::printf("%s\n\n", shown(untrustedPeerText(*untrusted)).c_str());
    std::fflush(stdout);
    const PeerIdentity& identity = untrusted->identity();
    std::vector<CSiteInfo*> trusting = sameHostSites(sites.records(), *site, identity);
    if (!trustChosen(context, arguments, sites, *untrusted, trusting, terminal))
        return kExitFailed;
    // Added only after the question, which lists the others separately. Being first, the named
    // site is also saved first.
    trusting.insert(trusting.begin(), site);
    const bool hostKey = identity.kind == PeerIdentity::Kind::HostKey;
    for (CSiteInfo* each : trusting) {
        trustPeer(*each, identity);
        // Each site is saved on its own and a failure stops the loop: if the second of three
        // fails, the first stays saved and the third is not touched.
        if (!sites.saveTrust(*each))
            return kExitFailed;
        const std::string trusted = filled(translated("cli", "The site '%1' now trusts it: %2=%3 is in %4"),
                                           {shown(each->m_strName), hostKey ? "HostKey" : "TlsPin",
                                            shown(identity.fingerprint), shown(sites.GetSiteListPath())});
        std::printf("%s\n", trusted.c_str());
    }
    return std::fflush(stdout) == 0 ? kExitCompleted : kExitFailed;
}
