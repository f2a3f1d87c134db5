#include "upload/ReleaseKeeping.h"

#include <algorithm>
#include <exception>
#include <map>

#include "base/Translation.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "upload/FileTimes.h"
#include "upload/ReplacementNames.h"
#include "upload/UploadCallback.h"
#include "upload/UploadPool.h"
#include "upload/UploadReporter.h"

namespace {

constexpr const char* kVersionFile = "version.txt";

std::string folderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

bool existsOnSite(FtpLink& link, const std::string& path)
{
    // Only a clear "no such file" counts as absent: a file kept by mistake costs nothing.
    return !link.beginSize(path)->finish().noSuchFile();
}

} // namespace

std::vector<std::string> keptNamesOf(const PreviousRelease& previous, const std::string& siteFolder)
{
    std::vector<std::string> names;
    for (const PreviousRelease::Entry& entry : previous.entries) {
        if (!entry.kept.empty())
            names.push_back(siteFolder + entry.kept);
    }
    return names;
}

ReleaseKeeping::ReleaseKeeping(UploadReporter& reporter, FtpLink& link, std::string siteFolder, std::string token,
                               std::size_t firstNumber, std::optional<std::string> oldVersion,
                               std::string mapOwnName)
    : m_reporter(reporter)
    , m_link(link)
    , m_siteFolder(std::move(siteFolder))
    , m_token(std::move(token))
    , m_versionNumber(firstNumber)
    , m_oldVersion(std::move(oldVersion))
    , m_mapOwnName(std::move(mapOwnName))
{
}

std::string ReleaseKeeping::keptOf(const std::string& relative, std::size_t number) const
{
    return keptNameFor(m_siteFolder + relative, m_token, number);
}

std::string ReleaseKeeping::manifestKept() const
{
    return keptOf(kManifestName, 0); // the package's files are numbered from 1
}

std::string ReleaseKeeping::versionKept() const
{
    return keptOf(kVersionFile, m_versionNumber);
}

void ReleaseKeeping::findDropped(UploadPool& pool, const Manifest& manifest, const std::vector<PackedPlace>& places)
{
    if (!m_link.offersFolderEntries())
        return;
    std::vector<std::string> inPackage;
    for (const PackedPlace& place : places)
        inPackage.push_back(place.path);
    std::sort(inPackage.begin(), inPackage.end());
    std::vector<std::string> candidates;
    std::vector<std::string> folders;
    for (const auto& [path, entry] : manifest) {
        const std::string absolute = m_siteFolder + path;
        if (std::binary_search(inPackage.begin(), inPackage.end(), absolute))
            continue;
        candidates.push_back(path);
        if (std::find(folders.begin(), folders.end(), folderOf(absolute)) == folders.end())
            folders.push_back(folderOf(absolute));
    }
    if (candidates.empty())
        return;
    std::map<std::string, FolderEntries> listed = pool.listFolders(folders);
    // Compared as the manifest recorded them: to the second, where a listing words minutes.
    std::vector<std::string> paths;
    for (const std::string& path : candidates)
        paths.push_back(m_siteFolder + path);
    takeStatTimes(pool, listed, paths);
    std::size_t number = m_versionNumber + 1;
    for (const std::string& path : candidates) {
        const std::string absolute = m_siteFolder + path;
        const auto folder = listed.find(folderOf(absolute));
        if (folder == listed.end())
            continue; // not listed: the file stays
        const auto found = folder->second.find(absolute.substr(folderOf(absolute).size()));
        if (found == folder->second.end())
            continue; // gone already
        const ManifestEntry& recorded = manifest.at(path);
        if (recorded.size >= 0 && !recorded.time.empty() && found->second.size == recorded.size
            && found->second.time == recorded.time) {
            m_dropped.push_back(Dropped{path, number++});
            continue;
        }
        m_reporter.logLine(filled(translated("update", "%1 is no longer part of the release, but it was changed on "
                                                       "the site since the last update: it stays where it is."),
                                  {absolute}));
    }
}

void ReleaseKeeping::writeMap(UploadPool& pool)
{
    pool.surveyTargets();
    if (pool.stopped())
        return; // a Cancel: the earlier way back stays as it was
    PreviousRelease map;
    map.version = m_oldVersion;
    const std::optional<PreviousRelease> before = readPrevious(m_link, m_siteFolder, listedOnSite(kPreviousName));
    m_stale = before ? keptNamesOf(*before, m_siteFolder) : std::vector<std::string>{};
    for (const std::string& name : m_stale)
        map.entries.push_back({PreviousRelease::Kind::Stale, {}, name.substr(m_siteFolder.size())});
    const auto relative = [this](const std::string& path) { return path.substr(m_siteFolder.size()); };
    for (const UploadJob& job : pool.sentWhereTarget(TargetState::Absent)) {
        if (job.remotePath.rfind(m_siteFolder, 0) == 0)
            map.entries.push_back({PreviousRelease::Kind::Added, relative(job.remotePath), {}});
    }
    for (const TargetState state : {TargetState::Present, TargetState::Unknown}) {
        for (const UploadJob& job : pool.sentWhereTarget(state)) {
            const std::string kept = keptNameFor(job.remotePath, m_token, job.fileNumber);
            if (job.remotePath.rfind(m_siteFolder, 0) == 0)
                map.entries.push_back({PreviousRelease::Kind::Replaced, relative(job.remotePath), relative(kept)});
        }
    }
    for (const Dropped& dropped : m_dropped)
        map.entries.push_back({PreviousRelease::Kind::Dropped, dropped.path, relative(keptOf(dropped.path, dropped.number))});
    // The manifest and version.txt last: a rollback puts them back once everything else is.
    for (const auto& [name, kept] : {std::pair<std::string, std::string>{kManifestName, manifestKept()},
                                     std::pair<std::string, std::string>{kVersionFile, versionKept()}}) {
        if (listedOnSite(name) || existsOnSite(m_link, m_siteFolder + name))
            map.entries.push_back({PreviousRelease::Kind::Replaced, name, relative(kept)});
        else
            map.entries.push_back({PreviousRelease::Kind::Added, name, {}});
    }
    // The first map of a site is written as it is: a server that renames nothing is then told by
    // the renames, in their own words. One over an old map arrives under a name of ours first.
    writePrevious(m_link, m_siteFolder, map, before ? m_mapOwnName : std::string());
    m_mapWritten = true;
    // The map now names the kept names of the update before: they go once the renames have
    // begun (removeStale), and a run killed before that leaves them to the next.
}

bool ReleaseKeeping::listedOnSite(const std::string& name) const
{
    if (m_siteFolders == nullptr)
        return false;
    const auto listed = m_siteFolders->find(m_siteFolder);
    return listed != m_siteFolders->end() && listed->second.count(name) != 0;
}

void ReleaseKeeping::removeStale(UploadPool& pool)
{
    pool.removeOurNames(m_stale);
}

void ReleaseKeeping::forgetUnused(UploadPool& pool)
{
    // Not written: the earlier way back is as it was. Files moved: the map names what the renames
    // did, and its stale names go next time.
    if (!m_mapWritten || !pool.placed().empty() || !pool.keptAside().empty())
        return;
    // Written, but nothing moved: the names of the update before go with the map, which named
    // them, so none is left that no map names.
    pool.removeOurNames(m_stale);
    m_link.beginRemove(m_siteFolder + kPreviousName)->finish();
}

void ReleaseKeeping::moveDropped()
{
    for (const Dropped& dropped : m_dropped)
        m_link.beginRename(m_siteFolder + dropped.path, keptOf(dropped.path, dropped.number))->finish();
    if (!m_dropped.empty())
        m_reporter.logLine(filled(m_dropped.size() == 1
                                      ? translated("update", "Put aside %1 file that the release no longer has.")
                                      : translated("update", "Put aside %1 files that the release no longer has."),
                                  {std::to_string(m_dropped.size())}));
}

void ReleaseKeeping::writeInPlace(FtpLink& link, const std::string& siteFolder,
                                  const std::optional<std::string>& oldVersion)
{
    // The old map goes first: standing beside a site written in place, it would name a release
    // that is no longer the one before.
    const std::optional<PreviousRelease> before = readPrevious(link, siteFolder);
    link.beginRemove(siteFolder + kPreviousName)->finish();
    try {
        PreviousRelease map;
        map.version = oldVersion;
        map.inPlace = true;
        writePrevious(link, siteFolder, map);
    } catch (const std::exception&) {
        // A host that refuses our names: rollback then finds no map, which says as much.
    }
    if (before) {
        for (const std::string& name : keptNamesOf(*before, siteFolder))
            link.beginRemove(name)->finish();
    }
}
