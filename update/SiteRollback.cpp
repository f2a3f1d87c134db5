/*
 * Puts the release a site had before its last update back from what that update kept on the
 * server. RunRollback does it as a run that reports to a ProgressReporter: it enters and locks the
 * site, ends a rollback left half done or else puts the kept release back, and then clears what
 * the undone update left. findPreviousRelease and putPreviousReleaseBack serve callers without a
 * reporter: withSiteFolder opens a session for them, holds the lock where it is needed and hands
 * back failures as text. On both ways the lock comes before the first write and is removed over
 * the same link, so the link has to outlive it.
 */
#include "update/SiteRollback.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <set>

#include "base/Failure.h"
#include "base/FailureText.h"
#include "base/Translation.h"
#include "net/FtpLink.h"
#include "net/TransferSession.h"
#include "progress/ProgressReporter.h"
#include "progress/ReportFailures.h"
#include "release/CReleaseInfo.h"
#include "sites/CSiteInfo.h"
#include "update/BusyGuard.h"
#include "update/RunSteps.h"
#include "upload/HostBudget.h"
#include "upload/PreviousRelease.h"
#include "upload/ProgressUploadReporter.h"
#include "upload/ReleaseRollback.h"
#include "upload/SiteLock.h"
#include "upload/SiteFiles.h"
#include "upload/SiteJournal.h"
#include "upload/UploadPool.h"

namespace {

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// File names are appended straight to the result, so it has to end in a slash: "/www" becomes
// "/www/", while "/" and "/www/" stay as they are.
std::string withSlash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// An error line of ours that has nothing after its sentence: without the empty " : ".
void reportSentence(ProgressReporter& progress, const std::string& sentence)
{
    const Failure line(sentence);
    progress.ReportError(nullptr, &line);
}

// For texts only: RollbackResult::previous gets the version as read, which may be empty.
std::string shownVersion(const std::string& version)
{
    return version.empty() ? translated("update", "(none)") : version;
}

// The version the kept release had: as the map names it, else from the kept version.txt.
std::string previousVersionOf(FtpLink& link, const std::string& siteFolder, const PreviousRelease& previous)
{
    // The map's own version costs no transfer, so the server is read only when the map has none.
    if (previous.version)
        return *previous.version;
    // Only a version.txt that the update replaced has a kept copy to read. Where there is no such
    // entry, or its copy cannot be read, the answer is empty and the rollback goes on without a
    // version.
    for (const PreviousRelease::Entry& entry : previous.entries) {
        if (entry.path != "version.txt" || entry.kind != PreviousRelease::Kind::Replaced)
            continue;
        try {
            // This reads the kept name, so a caller that also rolls back has to ask before
            // rollBack puts the kept files back in place.
            return readFirstLine(link, siteFolder + entry.kept).value_or(std::string());
        } catch (const std::exception&) {
            break; // not kept after all: the update stopped before version.txt
        }
    }
    return {};
}

} // namespace

// The sentence on kept names closes the text in each case, with "none" when the list is empty.
// With a.php and b.php in notRestored and the other lists empty the text is "These files could not
// be put back: a.php, b.php. These kept names are left on the site: none."
std::string rollbackEndText(const RollbackEnd& end)
{
    std::string text;
    // An empty list adds nothing, not even the space between sentences.
    const auto add = [&text](const std::string& sentence, const std::vector<std::string>& names) {
        if (!names.empty())
            text += (text.empty() ? "" : " ") + filled(sentence, {joined(names)});
    };
    add(translated("update", "These files could not be put back: %1."), end.notRestored);
    add(translated("update", "These files were left as they are, as they do not hold what the update left: %1."),
        end.leftAlone);
    add(translated("update", "These kept names are missing: %1."), end.keptMissing);
    return text + (text.empty() ? "" : " ")
        + filled(translated("update", "These kept names are left on the site: %1."),
                 {end.keptLeft.empty() ? translated("update", "none") : joined(end.keptLeft)});
}

// True means the caller may go on: either no rollback was left, or it has now been ended whole.
// finished is written only in the second case, so the caller has to set it to false beforehand.
bool finishLeftRollback(ProgressReporter& progress, FtpLink& link, const std::string& siteFolder, bool* finished)
{
    std::optional<RollbackEnd> end;
    try {
        end = finishRollback(link, siteFolder);
    } catch (const std::exception& failure) {
        const Failure reason(failureText(failure));
        // After a Cancel the exception comes from the abandoned wait, so no error line is written,
        // but the answer is still false.
        if (!progress.m_bCancel)
            progress.ReportError(translated("update", "The rollback that an earlier run of this site began cannot be "
                                                      "finished").c_str(),
                                 &reason);
        return false;
    }
    // A wait that Cancel abandoned tells nothing of a rollback: nothing was finished, and nothing
    // is said (the run says it was canceled).
    if (progress.m_bCancel)
        return false;
    // No value means that no earlier rollback was waiting to be finished.
    if (!end)
        return true;
    // Some files did not go back. The error line lists them, and the caller stops here instead of
    // starting on the kept map.
    if (!end->whole()) {
        const Failure reason(rollbackEndText(*end));
        progress.ReportError(translated("update", "The rollback that an earlier run of this site began cannot be "
                                                  "finished").c_str(),
                             &reason);
        return false;
    }
    progress.AppendLog((translated("update", "Finished the rollback that an earlier run of this site began.") + "\r\n")
                           .c_str());
    if (finished != nullptr)
        *finished = true;
    return true;
}

PreviousLook lookAtPrevious(FtpLink& link, const std::string& siteFolder)
{
    PreviousLook look;
    // A version.txt that cannot be read leaves current empty and does not end the look. A failure
    // of readPrevious below is not caught here and goes to the caller.
    try {
        look.current = readFirstLine(link, siteFolder + "version.txt").value_or(std::string());
    } catch (const std::exception&) {
    }
    const std::optional<PreviousRelease> previous = readPrevious(link, siteFolder);
    if (!previous)
        return look;
    // A map that cannot be rolled back is still reported, as InPlace, so that a caller can tell
    // "written in place" from "nothing kept", where kind keeps its default.
    look.kind = previous->canRollBack() ? PreviousLook::Kind::Kept : PreviousLook::Kind::InPlace;
    look.previous = previousVersionOf(link, siteFolder, *previous);
    return look;
}

namespace {

// The site's map put back; false, reported, where there is none or not all went back.
bool putBackKept(ProgressReporter& progress, FtpLink& link, const std::string& siteFolder, RollbackResult& result,
                 std::string& version)
{
    const std::optional<PreviousRelease> previous = readPrevious(link, siteFolder);
    if (!previous) {
        reportSentence(progress, translated("update", "There is no previous release to put back: the site keeps "
                                                      "none."));
        // NoneKept and InPlace are set here because RunRollback passes these two on. A rollback
        // that did not end whole sets no outcome, and RunRollback makes Failed of it.
        result.outcome = RollbackOutcome::NoneKept;
        return false;
    }
    if (!previous->canRollBack()) {
        reportSentence(progress, translated("update", "There is no previous release to put back: nothing was kept "
                                                      "because the site is written in place (SafeReplace=0)."));
        result.outcome = RollbackOutcome::InPlace;
        return false;
    }
    progress.SetOperation(translated("update", "Putting the previous release back").c_str());
    // Asked before rollBack, as it may have to read version.txt under its kept name.
    version = previousVersionOf(link, siteFolder, *previous);
    const RollbackEnd end = rollBack(link, siteFolder, *previous);
    if (!end.whole()) {
        const Failure reason(rollbackEndText(end));
        progress.ReportError(translated("update", "The previous release could not be put back whole").c_str(), &reason);
        return false;
    }
    return true;
}

// What the update that was rolled back left under names of ours (a failed or killed one: its
// journal names them) goes with it, the journal last, so the site is the release put back alone.
void removeUpdateLeftovers(ProgressReporter& progress, FtpLink& link, const std::string& siteFolder,
                           const std::string& server)
{
    // Whatever happens here, the rollback still counts as done: the release is already back when
    // this runs, and a std::exception from the removal is dropped.
    ProgressUploadReporter reporter(progress);
    std::set<std::string> foldersAsked;
    UploadPool pool(reporter, foldersAsked, true);
    // The pool works over the site's own link, which is still needed afterwards to remove the
    // lock.
    pool.addLink(link);
    try {
        removeLeftovers(reporter, link, pool, siteFolder, server);
    } catch (const std::exception&) {
        // A journal past its bounds: the next update says so, before it changes anything.
    }
    // Reached after a caught failure too, so links the pool opened itself do not outlive this
    // step.
    pool.closeOwnLinks();
}

// The rollback command's steps once the site's folder is entered and its lock held; result's
// outcome says how it ended (PutBack only where it did), every other end reported.
void putBackAtSite(ProgressReporter& progress, FtpLink& link, const std::string& siteFolder, const std::string& server,
                   RollbackResult& result)
{
    // Decides between two ways: if a rollback that was begun earlier has just been finished, the
    // kept map is not put back as well; otherwise putBackKept does the work.
    bool finished = false;
    if (!finishLeftRollback(progress, link, siteFolder, &finished))
        return;
    // The rollback a killed run began is this one, now ended: the site holds the release put back.
    std::string version;
    if (finished) {
        // Read from version.txt itself, which is already the restored one. If that fails the
        // version stays empty and shows as "(none)"; the outcome is PutBack all the same.
        try {
            version = readFirstLine(link, siteFolder + "version.txt").value_or(std::string());
        } catch (const std::exception&) {
        }
    } else if (!putBackKept(progress, link, siteFolder, result, version)) {
        return;
    }
    // Comes only after the release is back whole, since each failure above has returned. A
    // rollback that stopped half way therefore keeps the update's journal and the names it lists.
    removeUpdateLeftovers(progress, link, siteFolder, server);
    const std::string done = filled(translated("update", "The previous release, version %1, was put back."),
                                    {shownVersion(version)});
    progress.AppendLog((done + "\r\n").c_str());
    progress.SetOperation(done.c_str());
    result.previous = version;
    // Set last, so an exception in an earlier step cannot leave PutBack behind.
    result.outcome = RollbackOutcome::PutBack;
}

} // namespace

RollbackResult RunRollback(ProgressReporter& progress, CSiteInfo& site, const std::string& releaseUrl,
                           const RunOptions& options)
{
    RollbackResult result;
    // A Cancel left from an earlier run would make the first wait of this one give up, so the flag
    // is cleared before the session exists.
    progress.m_bCancel = false;
    progress.m_nBusy = 0;
    BusyGuard busy(progress);
    TransferSession session(options.limits);
    // Ctrl-C or Cancel abandons a wait: what is put back stays, and the journal has the next run
    // finish the rest.
    session.setWaitHook([&progress](bool) {
        // Messages are handled before the flag is read, so a Cancel that arrives in this pump is
        // answered by the same call.
        progress.PumpMessages();
        return progress.m_bCancel ? WaitAnswer::Abandon : WaitAnswer::GoOn;
    });
    CReleaseInfo release(&progress, releaseUrl); // nothing is fetched: the steps share the context
    // The budget covers this one site. It is declared before the link that enterSite returns,
    // whose lease must be given back while the budget still exists.
    HostBudget hosts({&site});
    // The values follow the order of RunContext's members: 0 is latestBuild, as no release is
    // fetched, and false is doubtSaid. siteIndex and hostKnowledge keep their defaults, 0 and
    // null.
    RunContext run{progress,  session, release, 0, options.refuseLogin, options.askTrust, options.trustCommand,
                   &hosts,    false,   options.limits, options.lockTimes};
    // Reporters may already hold lines from earlier work. With 3 lines before this run,
    // errorLines()[3] is the first one it added, and that becomes result.error.
    const std::size_t errorsBefore = progress.errorLines().size();
    // Canceled takes the place of whatever outcome is passed in. The error stays as it was when no
    // line was added.
    const auto failed = [&](RollbackOutcome outcome) {
        result.outcome = progress.m_bCancel ? RollbackOutcome::Canceled : outcome;
        if (progress.errorLines().size() > errorsBefore)
            result.error = progress.errorLines()[errorsBefore];
        return result;
    };
    const bool reached = reportFailures(progress, translated("update", "An error occured accessing FTP"), [&] {
        // An empty answer has already been reported or follows a Cancel. Returning from this
        // lambda is no failure to reportFailures, so the outcome checked after it has to tell the
        // difference.
        EnteredSite link = enterSite(run, site);
        if (!link)
            return;
        std::string remoteBase;
        // The folder is asked back from the server because the names below are built on the path
        // as the server gives it, not as the site list spells it. An empty path counts as a
        // refusal.
        if (!link->GetRemoteDir(remoteBase) || remoteBase.empty()) {
            reportRefusedFolder(progress, site.m_strPath, link->lastErrorText());
            return;
        }
        const std::string siteFolder = withSlash(remoteBase);
        SiteLock lock(siteFolder, run.lockTimes);
        if (!lockSite(run, lock, *link, translated("update", "The previous release could not be put back")))
            return;
        // The lock is removed on both ways out while the link is still open. unlockSite is
        // noexcept, so it cannot replace the exception that is being passed on.
        try {
            putBackAtSite(progress, *link, siteFolder, site.m_strServer, result);
        } catch (...) {
            unlockSite(run, lock, *link);
            throw;
        }
        unlockSite(run, lock, *link);
        link->Close();
    });
    // The outcome is PutBack only when putBackAtSite ran to its end. NoneKept and InPlace go
    // through as they are, everything else becomes Failed, and failed turns any of these into
    // Canceled after a Cancel.
    if (!reached || result.outcome != RollbackOutcome::PutBack)
        return failed(result.outcome == RollbackOutcome::NoneKept || result.outcome == RollbackOutcome::InPlace
                          ? result.outcome
                          : RollbackOutcome::Failed);
    return result;
}

namespace {

// Runs step with the site's link in its folder and, where the step writes the site (always, or
// only to finish a rollback a killed run left), its lock held; false, with text set (empty when
// abandoned), when it could not be reached or another run holds the lock.
bool withSiteFolder(CSiteInfo& site, const TrustQuestion& ask, const WaitHook& whileWaiting, std::string& text,
                    bool writes, const std::function<void(FtpLink& link, const std::string& siteFolder)>& step)
{
    // Declared before the session, whose wait hook writes to it by reference, so it is still there
    // when the session ends.
    bool abandoned = false;
    try {
        TransferSession session;
        askWhileWaiting(session, whileWaiting, abandoned);
        std::unique_ptr<FtpLink> link = connectSite(session, site, ask);
        std::string remoteBase;
        if (!link->SetRemoteDir(site.m_strPath) || !link->GetRemoteDir(remoteBase) || remoteBase.empty()) {
            text = abandoned ? std::string()
                             : filled(translated("update", "Unable to set FTP directory to %1"), {site.m_strPath});
            return false;
        }
        const std::string siteFolder = withSlash(remoteBase);
        SiteLock lock(siteFolder);
        // A mere look at a site takes no lock. It does where a rollback was left, because the step
        // will then finish it and so write. With writes true the server is not asked about a
        // leftover at all.
        if (writes || rollbackLeft(*link, siteFolder)) {
            const SiteLock::Taking taking = lock.take(*link);
            // Failed means the lock could not be made, Held that another run has it; in both cases
            // the step is not run. An empty text stands for an abandoned wait, which callers tell
            // from a failure by just that.
            if (taking == SiteLock::Taking::Failed) {
                text = abandoned ? std::string() : lock.said();
                return false;
            }
            if (taking == SiteLock::Taking::Held) {
                text = translated("update", "The site is locked by another run") + ": " + lock.said() + "\n" + lock.hint();
                return false;
            }
        }
        // The lock goes whatever happened, and an abandoned wait does not stop its removal.
        const auto unlock = [&] {
            // Nothing was taken for a plain look, so there is nothing to remove.
            if (!lock.held())
                return;
            // An Abandon is passed on only when these 3 seconds are over: one given after 1 second
            // still counts as GoOn, one after 4 seconds ends the wait. Without this, a wait that
            // was already canceled would leave the lock on the site.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            link->setWaitHook([whileWaiting, until](bool sendingFile) {
                const WaitAnswer answer = whileWaiting ? whileWaiting(sendingFile) : WaitAnswer::GoOn;
                return answer == WaitAnswer::Abandon && std::chrono::steady_clock::now() > until ? WaitAnswer::Abandon
                                                                                                 : WaitAnswer::GoOn;
            });
            lock.release(*link);
        };
        try {
            step(*link, siteFolder);
        } catch (...) {
            // The lock is removed here, before the exception leaves the block, as the link is gone
            // once the outer handler runs.
            unlock();
            throw;
        }
        unlock();
        // A step may return normally although its wait was abandoned, for instance after a failure
        // it swallowed. What it found is then not relied on, and the text it wrote is cleared to
        // mark the cancel.
        if (abandoned) {
            text.clear();
            return false;
        }
        return true;
    } catch (const std::exception& failure) {
        text = abandoned ? std::string() : failureText(failure);
        return false;
    }
}

} // namespace

PreviousFound findPreviousRelease(CSiteInfo& site, const TrustQuestion& ask, const WaitHook& whileWaiting)
{
    PreviousFound found;
    found.reached = withSiteFolder(site, ask, whileWaiting, found.text, false, [&](FtpLink& link, const std::string& folder) {
        // No value means nothing was left to finish and counts as whole. The Failure raised
        // otherwise is caught in withSiteFolder, which turns it into found.text and answers false.
        const std::optional<RollbackEnd> left = finishRollback(link, folder);
        if (!left.value_or(RollbackEnd{}).whole())
            throw Failure(translated("update", "The rollback that an earlier run of this site began cannot be "
                                               "finished"));
        // Looked at only after the leftover rollback has ended, so look.current is the version
        // that is back in place, the one named in the text below.
        found.look = lookAtPrevious(link, folder);
        if (left) {
            found.finishedLeft = true;
            // Here the text is a message of success: reached stays true, so a caller has to read
            // reached before it takes text for an error.
            found.text = filled(translated("update", "Finished the rollback that an earlier run of this site began: "
                                                     "version %1 is back in place."),
                                {shownVersion(found.look.current)});
        }
    });
    return found;
}

PutBack putPreviousReleaseBack(CSiteInfo& site, const TrustQuestion& ask, const WaitHook& whileWaiting)
{
    PutBack result;
    // The step always writes, so the lock is taken without asking for a leftover rollback. text is
    // shared: the step fills it with its own ending, and withSiteFolder overwrites it when the
    // site was not reached or the wait was abandoned.
    const bool reached = withSiteFolder(site, ask, whileWaiting, result.text, true, [&](FtpLink& link, const std::string& folder) {
        const std::optional<PreviousRelease> previous = readPrevious(link, folder);
        if (!previous || !previous->canRollBack()) {
            // Returning here is a normal end of the step: the site counts as reached and this
            // outcome stands.
            result.outcome = previous ? RollbackOutcome::InPlace : RollbackOutcome::NoneKept;
            result.text = previous ? translated("update", "There is no previous release to put back: nothing was kept "
                                                          "because the site is written in place (SafeReplace=0).")
                                   : translated("update", "There is no previous release to put back: the site keeps "
                                                          "none.");
            return;
        }
        // Taken before rollBack, while the kept version.txt can still be read under its kept name.
        const std::string version = previousVersionOf(link, folder, *previous);
        const RollbackEnd end = rollBack(link, folder, *previous);
        if (!end.whole()) {
            result.text = translated("update", "The previous release could not be put back whole") + ": "
                + rollbackEndText(end);
            return;
        }
        result.outcome = RollbackOutcome::PutBack;
        result.text = filled(translated("update", "The previous release, version %1, was put back."),
                             {shownVersion(version)});
    });
    if (!reached)
        result.outcome = result.text.empty() ? RollbackOutcome::Canceled : RollbackOutcome::Failed;
    return result;
}
