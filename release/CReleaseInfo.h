#pragma once

#include <cstdint>
#include <string>

class ProgressReporter;
class TransferSession;

// The latest release for one update run: version text, build number and the downloaded package,
// each fetched at most once. Destroying the record deletes the package file.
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

    // The address as the error lines name it: the release folder address itself, scheme included.
    std::string releaseFolderForMessages() const;

    std::int32_t m_nBuild = 0;
    std::string m_strPackage;
    std::string m_strVersion;
    ProgressReporter* m_pProgress;

private:
    std::string m_releaseUrl;
    bool m_versionCut = false;     // the fetched first line was longer than a line may be
    bool m_packageCreated = false; // the file at m_strPackage is one this record created
    bool m_packageReady = false;   // the file at m_strPackage passed the download and its checks
};
