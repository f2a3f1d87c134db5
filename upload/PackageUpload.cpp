#include "upload/PackageUpload.h"

#include <algorithm>
#include <curl/curl.h>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/Failure.h"
#include "base/LocalFileError.h"
#include "base/TempFileGuard.h"
#include "base/Translation.h"
#include "cabinet/CabinetReader.h"
#include "net/FolderEntries.h"
#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "net/RemoteFile.h"
#include "net/TransferError.h"
#include "progress/ErrorHints.h"
#include "sites/CSiteInfo.h"
#include "upload/FileTimes.h"
#include "upload/HostBudget.h"
#include "upload/HostKnowledge.h"
#include "upload/PreviousRelease.h"
#include "upload/ReleaseKeeping.h"
#include "upload/ReplacementNames.h"
#include "upload/SiteFiles.h"
#include "upload/SiteJournal.h"
#include "upload/SiteManifest.h"
#include "upload/UploadCallback.h"
#include "upload/UploadContext.h"
#include "upload/UploadLedger.h"
#include "upload/UploadPool.h"
#include "upload/UploadReporter.h"

namespace {

std::string folderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

// Mode 0: the site's manifest, and a listing of each folder that holds a file it names, spread
// over the site's connections. Null when the server lists no sizes and times, or the site has no
// manifest of this format: every file is sent. A Cancel stops the listings; the upload then
// sees it.
std::unique_ptr<UnchangedFiles> whatTheSiteHolds(UploadReporter& reporter, FtpLink& link, UploadPool& pool,
                                                 const std::string& siteFolder, const std::vector<PackedPlace>& places)
{
    if (!link.offersFolderEntries())
        return nullptr;
    std::string abandoned;
    std::optional<Manifest> manifest = readManifest(link, siteFolder + kManifestName, &abandoned);
    if (!manifest) {
        if (!abandoned.empty() && !reporter.cancelRequested())
            reporter.logLine(filled(translated("update", "%1: every file is sent, as to a site without a manifest."),
                                    {abandoned}));
        return nullptr;
    }
    auto files = std::make_unique<UnchangedFiles>();
    files->siteFolder = siteFolder;
    files->previous = std::move(*manifest);
    // The site's own folder too: its listing names what is left of ours there.
    std::vector<std::string> folders = {siteFolder};
    for (const PackedPlace& place : places) {
        const std::string folder = folderOf(place.path);
        if (place.path.rfind(siteFolder, 0) == 0 && files->previous.count(place.path.substr(siteFolder.size()))
            && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    reporter.setOperation(translated("update", "Looking for the files that changed on the site"));
    files->folders = pool.listFolders(folders);
    // Where a listing words times coarser than seconds (SFTP's minutes), the files that could be
    // unchanged are stat'd each, as their times were when the manifest was written.
    std::vector<std::string> sameSize;
    for (const PackedPlace& place : places) {
        if (place.path.rfind(siteFolder, 0) != 0)
            continue;
        const auto recorded = files->previous.find(place.path.substr(siteFolder.size()));
        const auto listed = files->folders.find(folderOf(place.path));
        if (recorded == files->previous.end() || listed == files->folders.end())
            continue;
        const auto entry = listed->second.find(place.path.substr(folderOf(place.path).size()));
        if (entry != listed->second.end() && entry->second.size == recorded->second.size)
            sameSize.push_back(place.path);
    }
    takeStatTimes(pool, files->folders, sameSize);
    return files;
}

// The sent files whose times the size check's listings gave coarser than seconds, or not at all,
// get a time to the second from a stat each, spread over the connections; the manifest trusts
// no other.
void takeExactTimes(UploadPool& pool, std::vector<UploadJob>& sent)
{
    std::vector<std::string> coarse;
    for (const UploadJob& job : sent) {
        if (!job.isTemplate && !isExactTime(job.held.time))
            coarse.push_back(job.remotePath);
    }
    if (coarse.empty())
        return;
    const std::map<std::string, std::string> times = pool.fileTimes(coarse);
    for (UploadJob& job : sent) {
        if (const auto found = times.find(job.remotePath); found != times.end())
            job.held.time = found->second;
    }
}

// The site's new manifest: every file of the release now on the site but the owner's templates,
// the sent ones with the size and time the server gave for them once in place. Through a
// temporary name (ownName) renamed over the old one, where the site takes them. A manifest that
// cannot be written leaves the update as it is: an old one names times that the sent files no
// longer have, so they are sent again next time.
// keptName: where the old manifest goes first, when the release it belongs to is kept.
void writeManifest(FtpLink& link, const std::string& siteFolder, const std::vector<UploadJob>& sent,
                   const UnchangedFiles* unchanged, const std::string& ownName, const std::string& keptName)
{
    Manifest manifest;
    if (unchanged != nullptr)
        manifest = unchanged->unchanged;
    // What the size check's listings gave each file, which its rename kept; a folder is listed
    // now only for a file that has nothing from them (written in place, or checked by a size).
    std::map<std::string, FolderEntries> folders;
    const bool listed = link.offersFolderEntries();
    for (const UploadJob& job : sent) {
        if (job.isTemplate || job.remotePath.rfind(siteFolder, 0) != 0)
            continue;
        ManifestEntry entry;
        entry.sha256 = job.sha256;
        entry.size = job.held.size;
        entry.time = job.held.time;
        const std::string folder = folderOf(job.remotePath);
        if (listed && (entry.time.empty() || entry.size < 0)) {
            if (!folders.count(folder))
                folders[folder] = link.folderEntries(folder);
            const FolderEntries& entries = folders[folder];
            if (const auto found = entries.find(job.remotePath.substr(folder.size())); found != entries.end()) {
                if (entry.size < 0)
                    entry.size = found->second.size;
                if (entry.time.empty() && isExactTime(found->second.time))
                    entry.time = found->second.time;
            }
        }
        manifest[job.remotePath.substr(siteFolder.size())] = entry;
    }
    try {
        replaceRemoteFile(link, siteFolder + kManifestName, manifestText(manifest), ownName, keptName);
    } catch (const std::exception&) {
    }
}

// Whether a failure is the server's refusal of the file, not a lost connection or a local fault:
// an FTP reply of 4xx or 5xx, or SFTP's refusals.
bool refusesFile(const TransferError& failure)
{
    const long code = failure.code();
    if (failure.isReply())
        return code >= 400 && code < 600;
    return code == CURLE_REMOTE_ACCESS_DENIED || code == CURLE_UPLOAD_FAILED || code == CURLE_QUOTE_ERROR;
}

// A name of ours starting with a dot that the server refused (refusal): whether it refuses such
// names, or the folder altogether, a file of ours with a plain name tells, removed at once.
[[noreturn]] void explainRefusal(FtpLink& link, const std::string& siteFolder, const std::string& refusedName,
                                 const std::string& token, const TransferError& refusal)
{
    const std::string plain = siteFolder + "upormiva-probe-" + token;
    bool plainTaken = false;
    try {
        writeRemoteFile(link, plain, std::string());
        plainTaken = true;
    } catch (const TransferError&) {
    }
    link.beginRemove(plain)->finish();
    if (plainTaken)
        throw refusal.retold(filled(translated("update", "The server refuses file names starting with a dot (%1: %2): the "
                                                        "host must allow names starting with a dot, as the release "
                                                        "itself holds .htaccess"),
                                   {refusedName, refusal.text()}));
    throw refusal.retold(filled(translated("update", "Cannot send %1: %2"), {refusedName, refusal.text()}));
}

// Writes a file of ours whose name starts with a dot; what it raises names the file, and a
// server that refuses it raises the line that says why (explainRefusal).
void writeDotFile(FtpLink& link, const std::string& siteFolder, const std::string& name, const std::string& bytes,
                  const std::string& token)
{
    try {
        writeRemoteFile(link, name, bytes);
    } catch (const TransferError& e) {
        if (!refusesFile(e))
            throw e.retold(filled(translated("update", "Cannot send %1: %2"), {name, e.text()}));
        link.beginRemove(name)->finish();
        explainRefusal(link, siteFolder, name, token, e);
    }
}

// The map of the release the renames replace, before the first of them; false, with the pool
// stopped, when it cannot be written: the site then keeps its release as it was.
bool keepRelease(UploadPool& pool, ReleaseKeeping* keeping)
{
    if (keeping == nullptr)
        return true;
    try {
        keeping->writeMap(pool);
        return !pool.stopped();
    } catch (const std::exception& failure) {
        pool.failWith(filled(translated("update", "Cannot write %1: %2"), {kPreviousName, failure.what()}));
        return false;
    }
}

// What the upload of one package into one site knows besides its pool: where the site is, the
// word of its names of ours, and the files of ours it has written or will write.
struct SiteUpload
{
    UploadReporter& reporter;
    UploadRun& run;
    const CSiteInfo& site;
    FtpLink& link;
    const std::string& remoteBase;
    std::string siteFolder;
    std::string token = newReplacementToken();
    std::string journal = {}; // empty: none was written
    std::string manifestOwnName = {};
    SiteFileNames siteFileNames = {};
    std::unique_ptr<ReleaseKeeping> keeping = {};
    std::unique_ptr<UnchangedFiles> unchanged = {};
};

// What the run has learnt of the host, and what this upload learns of it, for every site there.
void shareHostKnowledge(UploadPool& pool, UploadRun& run, const std::string& host)
{
    if (run.hostKnowledge == nullptr)
        return;
    pool.mayRenameInARow = [&run, host, &pool] { return run.hostKnowledge->mayRenameInARow(host, &pool); };
    pool.onOneRenameAtATime = [&run, host] { run.hostKnowledge->renamesInARowRefused(host); };
    pool.onRenamesInARowDone = [&run, host, &pool] { run.hostKnowledge->renamesInARowDone(host, &pool); };
    pool.modesRefused(run.hostKnowledge->facts(host).modesRefused);
    pool.onModesRefused = [&run, host] { run.hostKnowledge->learn(host, [](HostFacts& facts) { facts.modesRefused = true; }); };
}

// The site's other connections log in while the first one works, as many as its host has free;
// a server that takes no more leaves the upload with those it has.
void openOtherLinks(UploadPool& pool, const SiteUpload& up, const std::string& host)
{
    pool.onRefused = [&reporter = up.reporter, &site = up.site](std::size_t have, const std::string& why) {
        reporter.logLine(site.m_strServer + " refused connection " + std::to_string(have + 1) + " (" + why
                         + "): the update goes on over " + std::to_string(have) + " connection"
                         + (have == 1 ? "" : "s") + ".");
    };
    const int wanted = std::min(std::clamp(up.site.m_connections, 1, kMostSiteConnections), up.run.hosts.budget(host));
    for (HostBudget::Lease& unit : up.run.hosts.takeFree(host, wanted - 1))
        pool.addConnecting(up.run.openLink(), std::move(unit));
}

// The first write to the site: a server that refuses it (no write permission, a full disk,
// names starting with a dot) has been sent nothing of the site's own.
bool writeFirst(SiteUpload& up, const std::string& name, const std::string& bytes)
{
    try {
        writeDotFile(up.link, up.siteFolder, name, bytes, up.token);
        return true;
    } catch (const TransferError& refused) {
        if (up.reporter.cancelRequested())
            throw; // the wait was abandoned: the run says so
        up.reporter.reportError(translated("update", "Ormiva update failed"), &refused, untouchedSiteHint());
        return false;
    }
}

// The journal, naming every temporary name the upload may leave, and the keeping of the release
// the renames replace. The package's files are numbered from 1: 0 is the manifest's, and
// custom.css, version.txt and the map take the numbers after the package's last.
bool writeJournal(SiteUpload& up, UploadPool& pool, const std::vector<PackedPlace>& places)
{
    std::size_t last = 0;
    std::vector<std::string> names;
    for (const PackedPlace& place : places) {
        names.push_back(temporaryNameFor(place.path, up.token, place.number));
        last = std::max(last, place.number);
    }
    up.siteFileNames.customCss = temporaryNameFor(up.siteFolder + "custom.css", up.token, last + 1);
    up.siteFileNames.versionFile = temporaryNameFor(up.siteFolder + "version.txt", up.token, last + 2);
    const std::string mapOwnName = temporaryNameFor(up.siteFolder + kPreviousName, up.token, last + 3);
    names.insert(names.end(), {up.manifestOwnName, up.siteFileNames.customCss, up.siteFileNames.versionFile, mapOwnName});
    up.journal = journalPath(up.remoteBase);
    if (!writeFirst(up, up.journal, journalText(up.remoteBase, names)))
        return false;
    up.keeping = std::make_unique<ReleaseKeeping>(up.reporter, up.link, up.siteFolder, up.token, last + 1,
                                                  up.run.oldVersion, mapOwnName);
    up.siteFileNames.versionKept = up.keeping->versionKept();
    // Files the release dropped are known where the site's manifest was read.
    if (up.unchanged) {
        up.keeping->findDropped(pool, up.unchanged->previous, places);
        up.keeping->knowFolders(&up.unchanged->folders);
    }
    return true;
}

// Before anything arrives: what an earlier run left goes, and the journal names every temporary
// name the upload may leave. It is the first file of ours, so a server that refuses names
// starting with a dot is known before anything of the site is replaced. An end here is the site's.
std::optional<PackageUploadEnd> prepareOwnNames(SiteUpload& up, UploadPool& pool, UploadContext& context,
                                                const std::vector<PackedPlace>* places)
{
    if (up.site.m_safeReplace == 0) {
        if (up.reporter.cancelRequested())
            return std::nullopt;
        // Written in place, the release's .htaccess would be refused only once some files had been
        // replaced: one name of ours tells first.
        const std::string probe = temporaryNameFor(up.siteFolder + kManifestName, up.token, 0);
        if (!writeFirst(up, probe, std::string()))
            return PackageUploadEnd::Failed;
        up.link.beginRemove(probe)->finish();
        ReleaseKeeping::writeInPlace(up.link, up.siteFolder, up.run.oldVersion);
        return std::nullopt;
    }
    // The site's listing shows names of ours where it named the manifest, which the run has read.
    const FolderEntries* siteListing = nullptr;
    if (up.unchanged && journalPath(up.remoteBase) == up.siteFolder + kJournalName)
        if (const auto listed = up.unchanged->folders.find(up.siteFolder);
            listed != up.unchanged->folders.end() && listed->second.count(kManifestName) != 0)
            siteListing = &listed->second;
    if (!removeLeftovers(up.reporter, up.link, pool, up.remoteBase, up.site.m_strServer, siteListing))
        return PackageUploadEnd::Canceled;
    context.m_ownNameToken = up.token;
    up.manifestOwnName = temporaryNameFor(up.siteFolder + kManifestName, up.token, 0);
    if (places != nullptr && !writeJournal(up, pool, *places))
        return PackageUploadEnd::Failed;
    return std::nullopt;
}

// Every file is in place: the site's own files follow, and the journal goes last.
PackageUploadEnd finishUploaded(SiteUpload& up, UploadPool& pool)
{
    std::vector<UploadJob> sent = pool.placed();
    if (up.link.offersFolderEntries())
        takeExactTimes(pool, sent);
    if (up.keeping)
        up.keeping->removeStale(pool);
    pool.closeOwnLinks();
    if (up.keeping)
        up.keeping->moveDropped();
    writeManifest(up.link, up.siteFolder, sent, up.unchanged.get(), up.journal.empty() ? std::string() : up.manifestOwnName,
                  up.keeping ? up.keeping->manifestKept() : std::string());
    const std::size_t kept = pool.fileCount() - sent.size() + (up.unchanged ? up.unchanged->unchanged.size() : 0);
    const std::string count = filled(sent.size() == 1 ? translated("update", "Sent %1 file, %2 unchanged.")
                                                       : translated("update", "Sent %1 files, %2 unchanged."),
                                     {std::to_string(sent.size()), std::to_string(kept)});
    up.reporter.logLine(count);
    if (up.site.m_safeReplace == 0)
        up.reporter.logLine(translated("update", "With SafeReplace=0 the site is written in place: the release it "
                                                 "replaced is not kept."));
    // A failure here leaves the journal, so the next run removes what is left of ours.
    if (up.run.finish)
        up.run.finish(up.siteFileNames);
    if (!up.journal.empty())
        up.link.beginRemove(up.journal)->finish();
    return PackageUploadEnd::Uploaded;
}

// The site keeps its old files: what arrived under temporary names goes again, and so does the
// journal, unless something is left for the next run to remove; then the error line.
PackageUploadEnd failedUpload(SiteUpload& up, UploadPool& pool, const UploadContext& context, bool read,
                              unsigned lastError, int targetError)
{
    pool.removeOwnNames();
    if (up.keeping)
        up.keeping->forgetUnused(pool);
    pool.closeOwnLinks();
    if (!up.journal.empty() && pool.ownNamesLeft() == 0)
        up.link.beginRemove(up.journal)->finish();
    // A stop while Cancel is set is the callback's own doing: nothing to report.
    if (up.reporter.cancelRequested())
        return PackageUploadEnd::Canceled;
    const std::string failed = translated("update", "Ormiva update failed");
    // Before the renames every file went to a name of its own, now removed: nothing of the site's
    // own changed. Writing in place (SafeReplace=0), or once the renames began, it may have.
    const bool untouched = up.site.m_safeReplace != 0 && !(read && !pool.stopped());
    const std::string hint = untouched ? untouchedSiteHint() : std::string();
    if (!pool.failureText().empty()) {
        const Failure reason(pool.failureText());
        up.reporter.reportError(failed, &reason, hint);
    } else if (!read && lastError == Cabinet::CannotCreateTarget) {
        // Say why: the extraction file could not be made (something in its way, or no usable
        // folder for it).
        const LocalFileError reason(filled(translated("update", "Cannot create %1"), {context.m_target}), targetError);
        up.reporter.reportError(failed, &reason, hint);
    } else {
        up.reporter.reportError(failed, nullptr, hint);
    }
    return PackageUploadEnd::Failed;
}

} // namespace

PackageUploadEnd uploadPackage(UploadReporter& reporter, UploadRun& run, const CSiteInfo& site, FtpLink& link,
                               const std::string& remoteBase, const std::string& package, bool sendChanged)
{
    const bool ownNames = site.m_safeReplace != 0;
    UploadContext context;
    context.pConnection = &link;
    context.strTempFile = reporter.newTempFileName();
    // The callback removes each extracted file; this also covers a package that extracts
    // nothing and every way out of this site.
    TempFileGuard extractedFile(context.strTempFile);
    context.m_reporter = &reporter;
    context.strRemoteBase = remoteBase;

    UploadPool pool(reporter, context.m_foldersAsked, ownNames);
    pool.onDoubt = run.keptInDoubt;
    pool.addLink(link);
    pool.betweenSteps = run.betweenSteps;
    pool.listFolderEntries(link.offersFolderEntries());
    context.m_pool = &pool;
    SiteUpload up{reporter, run, site, link, remoteBase, folderOf(remotePlaceOf(context).path)};
    const std::string host = hostOf(site);
    // On every way out: a trial of renames in a row that this upload held without an answer
    // goes to the next site of the host.
    const auto trialEnd = [&run, &host, &pool](void*) { run.hostKnowledge->uploadEnded(host, &pool); };
    const std::unique_ptr<void, decltype(trialEnd)> trialEnds(run.hostKnowledge != nullptr ? &pool : nullptr, trialEnd);
    shareHostKnowledge(pool, run, host);
    openOtherLinks(pool, up, host);

    std::vector<PackedPlace> places;
    const bool placesKnown = (ownNames || sendChanged) && listPackagePlaces(package, remoteBase, places);
    if (sendChanged && placesKnown) {
        up.unchanged = whatTheSiteHolds(reporter, link, pool, up.siteFolder, places);
        context.m_unchanged = up.unchanged.get();
        if (pool.stopped() && !reporter.cancelRequested()) {
            // A listing past its bounds: nothing was sent, the site is as it was.
            const Failure reason(pool.failureText());
            reporter.reportError(translated("update", "Ormiva update failed"), &reason, {});
            return PackageUploadEnd::Failed;
        }
        if (up.unchanged) {
            pool.knowFolders(&up.unchanged->folders);
            markListedFolders(up.unchanged->folders, up.siteFolder, context.m_foldersAsked);
        }
    }
    if (const auto ended = prepareOwnNames(up, pool, context, placesKnown ? &places : nullptr))
        return *ended;

    unsigned lastError = 0;
    int targetError = 0;
    const bool read = !reporter.cancelRequested()
        && Cabinet::iterate(package, &UploadCallback, &context, &lastError, &targetError) != 0;
    extractedFile.removeNow();
    if (read)
        pool.allFilesGiven();
    pool.finish();
    if (read && !pool.stopped() && pool.checkSizes() && keepRelease(pool, up.keeping.get())
        && pool.renameIntoPlace(up.keeping ? up.token : std::string()))
        return finishUploaded(up, pool);
    return failedUpload(up, pool, context, read, lastError, targetError);
}
