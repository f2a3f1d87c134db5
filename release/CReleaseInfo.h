#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class ProgressReporter;
class TransferSession;

// The latest release for one update run: version text, build number and the downloaded package,
// each fetched at most once. Destroying the record deletes the package file. The version and the
// build are fetched before any site starts; the package may be asked for by several site workers
// at once (m_packageMutex).
class CReleaseInfo
{
public:
    // progress: the run's reporter, never null; releaseUrl: the release folder address, such as
    // "https://host/ormiva" (no trailing "/").
    CReleaseInfo(ProgressReporter* progress, std::string releaseUrl);
    virtual ~CReleaseInfo();
    CReleaseInfo(const CReleaseInfo&) = delete;
    CReleaseInfo& operator=(const CReleaseInfo&) = delete;

    std::string GetLatestVersion(TransferSession& session);
    std::int32_t GetLatestBuild(TransferSession& session);
    std::string GetPackage(TransferSession& session);
    // The same for one of several sites that run at once, from any thread: one caller downloads,
    // through its own session and reporting (progress), while the others wait for it without
    // pumping anything; the package's name is of the run's reporter. A caller that waited and
    // finds the download failed tries it again itself, unless Cancel is raised (empty, nothing
    // reported). Once the package is in, version.txt is read again: where it no longer says
    // what the run read first, the maker published another release meanwhile, and no caller gets
    // a package in this run (each is told so): a site's version.txt names the files it got.
    std::string GetPackage(TransferSession& session, ProgressReporter& progress);

    // The address as the error lines name it: the release folder address itself, scheme included.
    std::string releaseFolderForMessages() const;

    std::int32_t m_nBuild = 0;
    std::string m_strPackage;
    std::string m_strVersion;
    ProgressReporter* m_pProgress;

private:
    // The first line of the release's version.txt, trimmed, into version (cut: it was longer than
    // a line may be); false, reported to progress, where it cannot be fetched.
    bool fetchVersion(TransferSession& session, ProgressReporter& progress, std::string& version, bool& cut);
    // Whether version.txt still says what the run read first; reports why not to progress, and
    // sets changedTo to what it says now where it says another release.
    bool releaseUnchanged(TransferSession& session, ProgressReporter& progress, std::string& changedTo);
    // What a caller of GetPackage finds first: the package another caller got (Ready), a change
    // of release or a Cancel it has reported (Ended), or its turn to download (Download, with
    // m_downloading set for it).
    enum class PackageTurn { Ready, Ended, Download };
    PackageTurn awaitPackageTurn(ProgressReporter& progress);
    // Downloads the package into m_strPackage, made anew; raises on any failure. The bytes it got.
    std::uint64_t downloadPackage(TransferSession& session, ProgressReporter& progress);
    void reportReleaseChanged(ProgressReporter& progress, const std::string& changedTo) const;

    std::string m_releaseUrl;
    // Guarded by m_packageMutex: what version.txt said once the package was in, where that was
    // another release than the run's; empty: none seen.
    std::string m_changedTo;
    bool m_versionCut = false;     // the fetched first line was longer than a line may be
    bool m_packageCreated = false; // the file at m_strPackage is one this record created
    bool m_packageReady = false;   // the file at m_strPackage passed the download and its checks
    // Guards m_downloading and m_packageReady; the other package fields are touched only by the
    // one caller that set m_downloading, and read by others once it is ready.
    std::mutex m_packageMutex;
    std::condition_variable m_downloadEnded;
    bool m_downloading = false;
};
