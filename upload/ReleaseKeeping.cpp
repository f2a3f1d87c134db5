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
#include "upload/UploadJob.h"
#include "upload/UploadPool.h"
#include "upload/UploadReporter.h"

namespace {

constexpr const char* kVersionFile = "version.txt";

std::string folderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

// The file's size, -1 where the server gives none; absent set where it clearly has no such file
// (only that counts as absent: a file kept by mistake costs nothing).
std::int64_t sizeOnSite(FtpLink& link, const std::string& path, bool* absent = nullptr)
{
    const std::unique_ptr<LinkTask> size = link.beginSize(path);
    const bool failed = size->finish().failed();
    if (absent != nullptr)
        *absent = size->finish().noSuchFile();
    return failed ? -1 : size->value;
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
    return m_manifestCarried ? std::string() : keptOf(kManifestName, 0); // the package's files are numbered from 1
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
    m_oldManifest = &manifest;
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
            m_dropped.push_back(Dropped{path, number++, found->second.size});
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
    if (before && unfinished(*before)) {
        carry(*before);
        m_carriedAny = !m_carried.empty();
        if (before->version)
            map.version = before->version;
    }
    for (const std::string& name : m_stale)
        map.entries.push_back({PreviousRelease::Kind::Stale, {}, name.substr(m_siteFolder.size()), -1, {}});
    for (const TargetState state : {TargetState::Absent, TargetState::Present, TargetState::Unknown}) {
        for (const UploadJob& job : pool.sentWhereTarget(state)) {
            if (job.remotePath.rfind(m_siteFolder, 0) == 0)
                addJob(map, job, state != TargetState::Absent);
        }
    }
    for (const Dropped& dropped : m_dropped) {
        const std::string kept = relative(keptOf(dropped.path, dropped.number));
        map.entries.push_back({PreviousRelease::Kind::Dropped, dropped.path, kept, dropped.size, {}});
    }
    // What the stopped update kept of files this one does not send stays kept.
    for (const auto& [path, entry] : m_carried) {
        if (path != kManifestName && path != kVersionFile)
            map.entries.push_back(entry);
    }
    addSiteRecords(map);
    // The first map of a site is written as it is: a server that renames nothing is then told by
    // the renames, in their own words. One over an old map arrives under a name of ours first.
    try {
        writePrevious(m_link, m_siteFolder, map, before ? m_mapOwnName : std::string());
    } catch (...) {
        if (!before) // what arrived of a first map is no map: nothing of it stays
            m_link.beginRemove(m_siteFolder + kPreviousName)->finish();
        throw;
    }
    m_mapWritten = true;
    // The map now names the kept names of the update before: they go once the renames have
    // begun (removeStale), and a run killed before that leaves them to the next.
}

std::string ReleaseKeeping::relative(const std::string& path) const
{
    return path.substr(m_siteFolder.size());
}

void ReleaseKeeping::addJob(PreviousRelease& map, const UploadJob& job, bool keptAside)
{
    const std::string kept = keptNameFor(job.remotePath, m_token, job.fileNumber);
    const auto carried = m_carried.find(relative(job.remotePath));
    if (carried != m_carried.end()) {
        // The stopped update kept the whole release's copy already; what this one moves aside is
        // of that update, and goes with the renames.
        if (keptAside) {
            m_stale.push_back(kept);
            map.entries.push_back({PreviousRelease::Kind::Stale, {}, relative(kept), -1, {}});
        }
        if (carried->second.kind == PreviousRelease::Kind::Added) {
            map.entries.push_back({PreviousRelease::Kind::Added, carried->first, {}, -1, {}});
            measureAdded(job, map.entries.back());
        } else {
            map.entries.push_back(carried->second);
        }
        m_carried.erase(carried);
        return;
    }
    if (!keptAside) {
        map.entries.push_back({PreviousRelease::Kind::Added, relative(job.remotePath), {}, -1, {}});
        measureAdded(job, map.entries.back());
        return;
    }
    map.entries.push_back({PreviousRelease::Kind::Replaced, relative(job.remotePath), relative(kept), -1, {}});
    measureKept(job, map.entries.back());
}

void ReleaseKeeping::addSiteRecords(PreviousRelease& map)
{
    // The manifest and version.txt last: a rollback puts them back once everything else is. Where
    // the site had none, the ones this update writes are not known yet: they are the release's
    // own files, which a rollback removes.
    for (const auto& [name, kept] : {std::pair<std::string, std::string>{kManifestName, manifestKept()},
                                     std::pair<std::string, std::string>{kVersionFile, versionKept()}}) {
        const auto carried = m_carried.find(name);
        if (carried != m_carried.end()) {
            map.entries.push_back(carried->second);
            // The site's manifest is the stopped update's: it is written over, not kept.
            if (name == kManifestName && carried->second.kind != PreviousRelease::Kind::Added)
                m_manifestCarried = true;
            continue;
        }
        bool absent = false;
        const std::int64_t size = listedOnSite(name) ? m_siteFolders->at(m_siteFolder).at(name).size
                                                     : sizeOnSite(m_link, m_siteFolder + name, &absent);
        if (!absent)
            map.entries.push_back({PreviousRelease::Kind::Replaced, name, relative(kept), size, {}});
        else
            map.entries.push_back({PreviousRelease::Kind::Added, name, {}, -1, {}});
    }
}

bool ReleaseKeeping::unfinished(const PreviousRelease& before)
{
    // version.txt goes in place last: an update that ended has its old one kept (or, on a site
    // that had none, has one).
    for (const PreviousRelease::Entry& entry : before.entries) {
        if (entry.path != kVersionFile)
            continue;
        if (entry.kind == PreviousRelease::Kind::Replaced)
            return absentFromSite(m_siteFolder + entry.kept);
        if (entry.kind == PreviousRelease::Kind::Added)
            return absentFromSite(m_siteFolder + kVersionFile);
    }
    return false;
}

void ReleaseKeeping::carry(const PreviousRelease& before)
{
    m_stale.clear();
    for (const PreviousRelease::Entry& entry : before.entries) {
        if (entry.kind == PreviousRelease::Kind::Stale)
            m_stale.push_back(m_siteFolder + entry.kept);
        else if (entry.kind == PreviousRelease::Kind::Added || !absentFromSite(m_siteFolder + entry.kept)) {
            PreviousRelease::Entry& carried = m_carried[entry.path] = entry;
            if (before.format == 1 && entry.kind != PreviousRelease::Kind::Added)
                carried.size = sizeOnSite(m_link, m_siteFolder + entry.kept); // a map that recorded none
        }
        // a kept name never made: the old file is still in its place, and kept as any other
    }
    m_dropped.erase(std::remove_if(m_dropped.begin(), m_dropped.end(),
                                   [this](const Dropped& dropped) { return m_carried.count(dropped.path) != 0; }),
                    m_dropped.end());
    if (!m_carried.empty())
        m_reporter.logLine(translated("update", "An earlier update of this site stopped before it ended: the release "
                                                "the site held before it stays the one kept."));
}

const FolderEntries* ReleaseKeeping::listingOf(const std::string& folder)
{
    if (m_siteFolders != nullptr && m_siteFolders->count(folder) != 0)
        return &m_siteFolders->at(folder);
    if (m_listed.count(folder) == 0) {
        if (!m_link.offersFolderEntries())
            return nullptr;
        const std::unique_ptr<LinkTask> listing = m_link.beginFolderEntries(folder);
        if (listing->finish().failed())
            return nullptr; // a size query asks each file then
        m_listed[folder] = m_link.folderEntriesIn(listing->text);
    }
    return &m_listed.at(folder);
}

bool ReleaseKeeping::absentFromSite(const std::string& path)
{
    const FolderEntries* entries = listingOf(folderOf(path));
    if (entries != nullptr)
        return entries->count(path.substr(folderOf(path).size())) == 0;
    bool absent = false;
    sizeOnSite(m_link, path, &absent);
    return absent;
}

void ReleaseKeeping::measureKept(const UploadJob& job, PreviousRelease::Entry& entry)
{
    // The size check's listing named the target where it listed its folder; else a listing of the
    // run's, or one made now, or a size query.
    const std::string& path = job.remotePath;
    const std::string folder = folderOf(path);
    const FolderEntries* entries = job.target.size >= 0 ? nullptr : listingOf(folder);
    const auto found = entries != nullptr ? entries->find(path.substr(folder.size())) : FolderEntries::const_iterator{};
    const RemoteEntry* listed = job.target.size >= 0 ? &job.target
        : entries != nullptr && found != entries->end() && found->second.size >= 0 ? &found->second
                                                                                  : nullptr;
    if (listed == nullptr) {
        entry.size = sizeOnSite(m_link, path);
        return;
    }
    const bool binary = job.binary;
    entry.size = listed->size;
    // The old manifest's hash is of the package's bytes: a binary file still of its size and time
    // holds them. A text may have been stored with other line ends.
    const auto recorded = m_oldManifest != nullptr ? m_oldManifest->find(entry.path) : Manifest::const_iterator{};
    if (binary && m_oldManifest != nullptr && recorded != m_oldManifest->end() && recorded->second.size == entry.size
        && !recorded->second.time.empty() && recorded->second.time == listed->time)
        entry.sha256 = recorded->second.sha256;
}

void ReleaseKeeping::measureAdded(const UploadJob& job, PreviousRelease::Entry& entry)
{
    if (job.binary) {
        entry.size = static_cast<std::int64_t>(job.sentBytes);
        entry.sha256 = job.sha256;
        return;
    }
    entry.size = job.heldSize >= 0 ? job.heldSize : sizeOnSite(m_link, job.sentTo);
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
    // them, so none is left that no map names; a map that kept on what a stopped update kept
    // stays, as that update's would have.
    pool.removeOurNames(m_stale);
    if (m_carriedAny)
        return;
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
