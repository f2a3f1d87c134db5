#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "upload/LockOwner.h"

class FtpLink;

// The lock that whatever writes a site (an update, a rollback) takes before its first write, so
// that two runs never write one site at once. FTP has no exclusive create, but MKD fails where
// the folder exists (so does SFTP's mkdir): the lock is the folder kLockFolderName in the site's
// folder, and the run that made it holds it. In it the file kLockOwnerName names the machine, the
// process and the run, when the lock was taken and when it was last refreshed; the holder writes
// it anew every few minutes while it runs and removes both on its way out. A lock that no run
// holds any more is taken over: at once when its process of this machine (this boot of it) no
// longer runs, and once it has not been refreshed for an hour whoever holds it. That hour goes by
// the server's clock alone, the owner file's time against the time of a file of ours written
// beside the lock just then: the clocks of the machines that run updates need not agree. A
// server that gives no file times keeps every lock of another machine until it is removed by
// hand. Only a real folder is used: a link or a file in its place fails the site. The name starts
// with ".ht" like every name of ours on a site, so web servers never serve it; it is no
// temporary or kept name (upload/ReplacementNames.h), so no cleanup takes it, and no package
// file lands in it.
constexpr const char* kLockFolderName = ".htupormiva-lock";
constexpr const char* kLockOwnerName = "owner";

struct LockTimes
{
    std::chrono::seconds refresh{600}; // how often the holder writes its owner file anew
    std::chrono::seconds stale{3600};  // an owner file older than this names a run that is gone
};

// One run's lock of one site. The runs of this process that hold a lock are known to every
// SiteLock of it (a lock its own process left, that no run of it holds, is taken over at once):
// one mutex in SiteLock.cpp guards that set, for sites that run on threads of their own.
class SiteLock
{
public:
    enum class Taking {
        Taken,     // made; said() is empty
        TakenOver, // made, after a lock that no run holds any more: said() tells the log which
        Held,      // another run holds it: said() names that run and since when ("process 1234 on
                   // host has held it since ..."), hint() what to do
        Failed,    // the lock could not be made: said() says why; nothing of the site changed
    };

    // siteFolder: the site's folder, absolute, with its "/".
    explicit SiteLock(std::string siteFolder, LockTimes times = {});
    ~SiteLock(); // forgets the run; the server is not asked: release() does that
    SiteLock(const SiteLock&) = delete;
    SiteLock& operator=(const SiteLock&) = delete;

    // Makes the lock over link. Raises nothing; a failure to reach the server is Failed.
    Taking take(FtpLink& link);
    const std::string& said() const { return m_said; }
    std::string hint() const; // Held: what to do next
    bool held() const { return m_held; }
    std::string folderPath() const { return m_siteFolder + kLockFolderName; }

    // Once the refresh time has passed since the owner file was written, writes it anew over link,
    // which is free. Raises nothing; one that fails is tried again at the next call. The line for
    // the log, once, when another run has taken the lock over meanwhile; else empty.
    std::string refreshIfDue(FtpLink& link);
    // Removes the owner file and the folder, unless another run has taken the lock over
    // meanwhile. Raises nothing. The line for the log when the lock stays, else empty.
    std::string release(FtpLink& link);

    // This machine's name, as owner files give it.
    static std::string machineName();

private:
    std::string ownerPath() const { return folderPath() + "/" + kLockOwnerName; }
    LockOwner owner() const;
    std::string writeOwner(FtpLink& link); // why it could not, or empty
    // The lock another run left, as MKD found it: a reason for the log when it can be taken over
    // (abandoned), else said and hint set for Held or Failed.
    struct Found;
    Found look(FtpLink& link);
    void lookUnowned(FtpLink& link, bool ownerFile, Found& found);
    // note: what is left of the old lock, when it could not be removed, for the log.
    bool takeOver(FtpLink& link, const std::string& seen, std::string& note);
    Taking madeBy(FtpLink& link, const std::string& takenOver); // after the MKD that made it
    // Why a refused MKD of the lock, where there is none, was refused.
    std::string whyNotMade(FtpLink& link, const std::string& refusal);
    std::optional<LockOwner> readOwner(FtpLink& link, std::optional<std::string>& text);
    // Why a holder of this machine's own boot no longer holds the lock, or empty when it may.
    std::string whyGone(const LockOwner& holder) const;
    void judgeByAge(FtpLink& link, const LockOwner& holder, Found& found);
    std::string untimedHint() const; // how to remove a lock that goes by no time

    std::string m_siteFolder;
    LockTimes m_times;
    std::string m_run;
    std::int64_t m_since = 0;
    std::chrono::steady_clock::time_point m_written;
    bool m_held = false;
    bool m_lost = false; // another run took the lock over meanwhile: said once
    std::string m_said;
    std::string m_hint;
};
