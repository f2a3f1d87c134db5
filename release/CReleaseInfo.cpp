#include "release/CReleaseInfo.h"

#include <cerrno>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/LocalFile.h"
#include "base/LocalFileError.h"
#include "base/Translation.h"
#include "base/UniqueFd.h"
#include "net/RemoteFile.h"
#include "net/TransferSession.h"
#include "progress/ErrorKindScope.h"
#include "progress/ProgressReporter.h"
#include "progress/ReportFailures.h"
#include "release/BuildNumber.h"
#include "release/VersionFile.h"

namespace {
// A package shorter than this is an error page or a cut download, not a release.
constexpr std::uint64_t kMinimumPackageSize = 50000;
// The download is written in blocks of this size (the last one may be shorter): the link hands
// over what arrived, often a few KB, and a large package would otherwise cost a write for each.
constexpr std::size_t kBlockSize = 256 * 1024;

std::string trimmed(const std::string& text)
{
    constexpr const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

void writePackageBytes(const UniqueFd& file, const char* data, std::size_t count, const std::string& path)
{
    if (const int error = writeAll(file, std::string_view(data, count)))
        throw LocalFileError(filled(translated("release", "Cannot write %1"), {path}), error);
}

} // namespace

CReleaseInfo::CReleaseInfo(ProgressReporter* progress, std::string releaseUrl)
    : m_pProgress(progress)
    , m_releaseUrl(std::move(releaseUrl))
{
}

CReleaseInfo::~CReleaseInfo()
{
    if (!m_strPackage.empty())
        removeLocalFile(m_strPackage);
}

std::string CReleaseInfo::releaseFolderForMessages() const
{
    return m_releaseUrl;
}

bool CReleaseInfo::fetchVersion(TransferSession& session, ProgressReporter& progress, std::string& version, bool& cut)
{
    const std::string unableToGet =
        filled(translated("release", "Unable to get current Ormiva version from %1"), {releaseFolderForMessages()});
    return reportFailures(progress, unableToGet, [&] {
        // Always from the server: a cached copy could hide a new release.
        const auto file = session.FetchUrl(m_releaseUrl + "/version.txt",
                                           TransferSession::FetchReload | TransferSession::FetchTransferAscii);
        const std::optional<VersionLine> line = readVersionLine(*file); // an empty body gives no line
        if (line) {
            version = trimmed(line->text);
            cut = line->cut;
        }
    });
}

std::string CReleaseInfo::GetLatestVersion(TransferSession& session)
{
    if (!m_strVersion.empty())
        return m_strVersion;

    std::string version;
    m_versionCut = false;
    if (!fetchVersion(session, *m_pProgress, version, m_versionCut))
        return {};
    m_strVersion = std::move(version);
    return m_strVersion;
}

bool CReleaseInfo::releaseUnchanged(TransferSession& session, ProgressReporter& progress, std::string& changedTo)
{
    std::string version;
    bool cut = false;
    if (!fetchVersion(session, progress, version, cut))
        return false;
    if (version == m_strVersion && cut == m_versionCut)
        return true;
    // A blank or cut line is a release too, only not one to name.
    changedTo = version.empty() || cut ? std::string("?") : version;
    reportReleaseChanged(progress, changedTo);
    return false;
}

void CReleaseInfo::reportReleaseChanged(ProgressReporter& progress, const std::string& changedTo) const
{
    const std::string message = filled(translated("release", "The release changed during the run: %1 now offers "
                                                             "version %2, not %3; the next run takes it"),
                                       {releaseFolderForMessages(), changedTo, m_strVersion});
    progress.ReportError(message.c_str(), nullptr);
}

std::int32_t CReleaseInfo::GetLatestBuild(TransferSession& session)
{
    if (m_nBuild != 0)
        return m_nBuild;

    const std::string version = GetLatestVersion(session);
    if (version.empty() && !m_versionCut)
        return 0; // reported already, or a blank first line that is not reported at all

    // A cut line is not a version text, whatever its first bytes say.
    m_nBuild = m_versionCut ? 0 : buildNumberOf(version);
    if (m_nBuild == 0) {
        const std::string message =
            filled(translated("release", "Invalid version data retrieved from %1"), {releaseFolderForMessages()});
        m_pProgress->ReportError(message.c_str(), nullptr);
        return 0;
    }
    return m_nBuild;
}

std::string CReleaseInfo::GetPackage(TransferSession& session)
{
    return GetPackage(session, *m_pProgress);
}

CReleaseInfo::PackageTurn CReleaseInfo::awaitPackageTurn(ProgressReporter& progress)
{
    std::unique_lock<std::mutex> lock(m_packageMutex);
    for (bool waited = false;;) {
        if (m_downloading) {
            waited = true;
            m_downloadEnded.wait(lock, [this] { return !m_downloading; });
            continue;
        }
        if (m_packageReady)
            return PackageTurn::Ready;
        if (!m_changedTo.empty()) {
            const std::string changedTo = m_changedTo;
            lock.unlock();
            reportReleaseChanged(progress, changedTo);
            return PackageTurn::Ended;
        }
        if (!waited)
            break;
        // Another site's download failed or was abandoned: after a Cancel this one ends
        // unreported, as the abandoned wait would have.
        waited = false;
        lock.unlock();
        progress.PumpMessages();
        if (progress.m_bCancel)
            return PackageTurn::Ended;
        lock.lock();
    }
    m_downloading = true;
    return PackageTurn::Download;
}

std::uint64_t CReleaseInfo::downloadPackage(TransferSession& session, ProgressReporter& progress)
{
    const std::string downloading = translated("release", "Downloading latest Ormiva code");
    progress.SetOperation(downloading.c_str());
    progress.AppendLog((downloading + "...\r\n").c_str());

    // Made anew, exclusively, before the download, so it is there whatever the download
    // does: whatever else is found at the name (a link someone planted) fails the download
    // instead of receiving it. Only a file of our own earlier attempt is removed first.
    if (m_packageCreated) {
        removeLocalFile(m_strPackage);
        m_packageCreated = false;
    }
    UniqueFd local = createPrivateFile(m_strPackage);
    if (!local.valid()) {
        const int error = errno; // before anything else can change it
        throw LocalFileError(filled(translated("release", "Cannot create %1"), {m_strPackage}), error);
    }
    m_packageCreated = true;

    const auto remote = session.FetchUrl(m_releaseUrl + "/ormiva.cab",
                                         TransferSession::FetchResynchronize | TransferSession::FetchTransferBinary);
    std::uint64_t total = 0;
    std::vector<char> buffer(kBlockSize);
    for (bool more = true; more;) {
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const std::size_t count = remote->ReadBlock(buffer.data() + filled, buffer.size() - filled);
            if (count == 0) {
                more = false;
                break;
            }
            filled += count;
        }
        if (filled > 0)
            writePackageBytes(local, buffer.data(), filled, m_strPackage);
        total += filled;
    }
    if (const int error = local.close(); error != 0)
        throw LocalFileError(filled(translated("release", "Cannot write %1"), {m_strPackage}), error);
    return total;
}

std::string CReleaseInfo::GetPackage(TransferSession& session, ProgressReporter& progress)
{
    switch (awaitPackageTurn(progress)) {
    case PackageTurn::Ready:
        return m_strPackage;
    case PackageTurn::Ended:
        return {};
    case PackageTurn::Download:
        break;
    }
    // Whatever way the download ends, the waiting callers learn of it.
    struct DownloadEnd
    {
        CReleaseInfo& release;
        bool ready = false;
        std::string changedTo;
        ~DownloadEnd()
        {
            {
                const std::lock_guard<std::mutex> lock(release.m_packageMutex);
                release.m_downloading = false;
                release.m_packageReady = ready;
                release.m_changedTo = changedTo;
            }
            release.m_downloadEnded.notify_all();
        }
    } end{*this, false, {}};

    // Recorded before the download, so that the file goes when the record ends whatever happens.
    // A call after a failed download tries again into the same file rather than hand out the
    // rejected one.
    if (m_strPackage.empty())
        m_strPackage = m_pProgress->MakeTempFileName();

    std::uint64_t total = 0;
    const std::string unableToGet =
        filled(translated("release", "Unable to get current Ormiva version from %1"), {releaseFolderForMessages()});
    const ErrorKindScope packageKind(progress, ErrorKind::Package);
    if (!reportFailures(progress, unableToGet, [&] { total = downloadPackage(session, progress); }))
        return {};

    if (total < kMinimumPackageSize) {
        const std::string message =
            filled(translated("release", "Invalid Ormiva binaries were retrieved from %1"), {releaseFolderForMessages()});
        progress.ReportError(message.c_str(), nullptr);
        return {};
    }
    // Read once more now that the package is in, where the run has read it: a release published
    // since then would otherwise reach the site under the old version text.
    if ((!m_strVersion.empty() || m_versionCut) && !releaseUnchanged(session, progress, end.changedTo))
        return {};
    const std::string downloaded = translated("release", "Ormiva code downloaded successfully");
    progress.SetOperation(downloaded.c_str());
    progress.AppendLog((downloaded + "...\r\n").c_str());
    end.ready = true;
    return m_strPackage;
}
