#include "upload/UploadCallback.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "base/AsciiCase.h"
#include "base/LocalFile.h"
#include "base/Translation.h"
#include "cabinet/CabinetReader.h"
#include "net/LinkFailure.h"
#include "upload/ProgressUploadReporter.h"
#include "upload/ReplacementNames.h"
#include "upload/SiteLock.h"
#include "upload/UploadContext.h"
#include "upload/UploadJob.h"
#include "upload/UploadLedger.h"
#include "upload/UploadMeasurement.h"
#include "upload/UploadPool.h"

namespace {

// Where the callback reports: the run's reporter, else one onto the context's progress.
class ContextReporter
{
public:
    explicit ContextReporter(UploadContext& context)
    {
        if (context.m_reporter == nullptr)
            m_own = std::make_unique<ProgressUploadReporter>(*context.pProgress);
        m_reporter = context.m_reporter != nullptr ? context.m_reporter : m_own.get();
    }
    UploadReporter& operator*() { return *m_reporter; }
    UploadReporter* operator->() { return m_reporter; }

private:
    std::unique_ptr<UploadReporter> m_own;
    UploadReporter* m_reporter = nullptr;
};

std::string slashed(std::string text)
{
    for (auto& ch : text)
        if (ch == '\\')
            ch = '/';
    return text;
}

// The non-empty parts of a name between "/" and backslash separators.
std::vector<std::string> partsOf(const std::string& name)
{
    std::vector<std::string> parts;
    std::string part;
    for (char ch : name) {
        if (ch == '/' || ch == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += ch;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

bool climbs(const std::string& name)
{
    for (const auto& part : partsOf(name))
        if (part == "..")
            return true;
    return false;
}

unsigned onFileInCabinet(UploadContext& context, Cabinet::FileInCabinetInfo& info)
{
    unsigned answer = Cabinet::DoIt;
    const std::string& name = info.nameInCabinet;

    std::size_t split = name.rfind('/');
    if (split == std::string::npos)
        split = name.rfind('\\');
    if (split == std::string::npos) {
        context.strSubDir.clear();
        context.strFileName = name;
    } else {
        context.strSubDir = name.substr(0, split);
        context.strFileName = name.substr(split + 1);
    }
    context.strNameInCabinet = name;
    context.m_fileNumber = info.number;
    context.m_fileCount = info.count;

    // The file part proper: a name split at its last "/" may still hold backslashes.
    const std::vector<std::string> fileParts = partsOf(context.strFileName);
    const std::string leaf = fileParts.empty() ? std::string() : fileParts.back();

    const std::size_t dot = leaf.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : asciiLower(leaf.substr(dot + 1));
    context.bBinary = 1;
    if (extension == "js" || extension == "php" || extension == "css" || extension == "htpasswd"
        || extension == "htaccess")
        context.bBinary = 0;

    // The site's version.txt is written by the run once every file is in place.
    if (leaf == "version.txt")
        answer = Cabinet::Skip;
    // Nothing of the package may land outside the site's folder, nor in the site's lock.
    if (climbs(name))
        answer = Cabinet::Skip;
    for (const std::string& part : partsOf(name)) {
        if (part == kLockFolderName)
            answer = Cabinet::Skip;
        if (part != ".")
            break;
    }

    info.fullTargetName = context.strTempFile;
    if (context.m_pool != nullptr && context.m_pool->linkCount() > 1 && answer == Cabinet::DoIt) {
        // Each file waits in a file of its own until a connection takes it; only so much may wait.
        context.m_pool->makeRoom(info.fileSize);
        info.fullTargetName = ContextReporter(context)->newTempFileName();
    }
    context.m_target = info.fullTargetName;
    context.m_measurement.reset();
    if (answer == Cabinet::DoIt) {
        // Measured as it is written, so the copy is not read again before it is sent.
        auto measurement = std::make_shared<UploadMeasurement>(context.bBinary != 0);
        info.onWritten = [measurement](const char* data, std::size_t size) { measurement->add(data, size); };
        context.m_measurement = std::move(measurement);
    }
    return answer;
}

bool isTemplateName(const std::string& leaf)
{
    const std::string lower = asciiLower(leaf);
    return !leaf.empty() && (lower == "t_index.php" || lower == "t_showimg.php");
}

// Whether the site still holds the file as its manifest describes it, and the package the same
// bytes; such a file is kept for the new manifest.
bool isUnchanged(UnchangedFiles& files, const UploadJob& job)
{
    if (job.remotePath.rfind(files.siteFolder, 0) != 0)
        return false;
    const std::string relative = job.remotePath.substr(files.siteFolder.size());
    const auto recorded = files.previous.find(relative);
    const std::string folder = job.remotePath.substr(0, job.remotePath.rfind('/') + 1);
    const auto listed = files.folders.find(folder);
    if (recorded == files.previous.end() || listed == files.folders.end())
        return false;
    const auto onSite = listed->second.find(job.remotePath.substr(folder.size()));
    if (onSite == listed->second.end())
        return false;
    if (!unchangedOnSite(recorded->second, job.sha256, onSite->second))
        return false;
    files.unchanged[relative] = recorded->second;
    return true;
}

// An unchanged file is not sent. The operation line names it only while no file is on its way up.
unsigned skipUnchanged(UploadContext& context, const UploadJob& job)
{
    removeLocalFile(job.localPath);
    ContextReporter reporter(context);
    UploadPool* pool = context.m_pool;
    if (pool != nullptr)
        pool->pump();
    if (pool == nullptr || !pool->sending()) {
        reporter->showFileCount(job.fileNumber, job.fileCount);
        reporter->setOperation(filled(translated("update", "Skipping %1"), {job.remotePath}));
    } else {
        reporter->pump();
    }
    if (reporter->cancelRequested())
        return UploadCanceled;
    return pool != nullptr ? uploadAnswerOf(pool->failure()) : 0;
}

unsigned onFileExtracted(UploadContext& context, const Cabinet::FileInCabinetInfo& info)
{
    const RemotePlace place = remotePlaceOf(context);
    UploadJob job;
    job.localPath = info.fullTargetName.empty() ? context.strTempFile : info.fullTargetName;
    job.nameInCabinet = context.strNameInCabinet;
    job.remotePath = place.path;
    job.sentTo = context.m_ownNameToken.empty() || place.leaf.empty()
        ? place.path
        : temporaryNameFor(place.path, context.m_ownNameToken, context.m_fileNumber);
    job.folders = place.folders;
    job.nameless = place.leaf.empty();
    job.binary = context.bBinary != 0;
    job.isTemplate = isTemplateName(place.leaf);
    job.fileNumber = context.m_fileNumber;
    job.fileCount = context.m_fileCount;
    // The measurement taken while the reader wrote the copy, when it saw the whole file; else
    // (a caller that wrote the copy itself) the copy is read.
    const std::shared_ptr<UploadMeasurement> measurement = std::move(context.m_measurement);
    context.m_measurement.reset();
    std::error_code statFailed;
    const bool whole = measurement != nullptr && context.m_target == info.fullTargetName
        && measurement->bytes() == info.fileSize
        && std::filesystem::file_size(job.localPath, statFailed) == measurement->bytes() && !statFailed;
    const bool measured = whole ? measurement->finish(job) : measureUpload(job);
    if (!measured && !job.nameless) {
        removeLocalFile(job.localPath);
        return UploadRaised;
    }
    if (context.m_unchanged != nullptr && !job.isTemplate && !job.nameless && isUnchanged(*context.m_unchanged, job))
        return skipUnchanged(context, job);

    if (context.m_pool != nullptr) {
        UploadPool& pool = *context.m_pool;
        pool.add(std::move(job));
        if (pool.linkCount() == 1)
            pool.finish(); // one connection: each file is done with before the next is extracted
        return uploadAnswerOf(pool.failure());
    }
    ContextReporter reporter(context);
    UploadPool single(*reporter, context.m_foldersAsked, !context.m_ownNameToken.empty());
    single.addLink(*context.pConnection);
    single.add(std::move(job));
    single.finish();
    return uploadAnswerOf(single.failure());
}

} // namespace

unsigned uploadAnswerOf(const LinkFailure& failure)
{
    if (!failure.failed())
        return 0;
    if (failure.source == LinkFailure::Source::Ours) {
        switch (static_cast<UploadProblem>(failure.code)) {
        case UploadProblem::Canceled:
            return UploadCanceled;
        case UploadProblem::NameInvalid:
            return UploadNameInvalid;
        case UploadProblem::SizeDiffers:
            return UploadSizeDiffers;
        case UploadProblem::NotKept:
        case UploadProblem::ModesNarrowed:
            break; // after the iteration: never an answer to the reader
        }
        return UploadFailedNoCode;
    }
    return failure.code != 0 ? static_cast<unsigned>(failure.code) : unsigned(UploadFailedNoCode);
}

RemotePlace remotePlaceOf(const UploadContext& context)
{
    // Folder and file parts, whatever separators the package used; leading and doubled
    // separators are dropped, so an absolute stored name stays under the site's folder.
    std::vector<std::string> folders = partsOf(context.strSubDir);
    const std::vector<std::string> fileParts = partsOf(context.strFileName);
    if (!fileParts.empty())
        folders.insert(folders.end(), fileParts.begin(), fileParts.end() - 1);
    RemotePlace place;
    place.leaf = fileParts.empty() ? std::string() : fileParts.back();

    std::string remote = slashed(context.strRemoteBase);
    if (remote.empty() || remote.back() != '/')
        remote += '/';
    for (const auto& folder : folders) {
        remote += folder;
        place.folders.push_back(remote);
        remote += '/';
    }
    place.path = remote + place.leaf;
    return place;
}

bool listPackagePlaces(const std::string& package, const std::string& remoteBase, std::vector<PackedPlace>& places)
{
    struct Listing
    {
        UploadContext context;
        std::vector<PackedPlace>* places;
    } listing;
    listing.context.strRemoteBase = remoteBase;
    listing.places = &places;
    const Cabinet::Callback list = [](void* self, unsigned notification, std::uintptr_t param1,
                                      std::uintptr_t) -> unsigned {
        if (notification != Cabinet::FileInCabinet)
            return 0;
        auto& state = *static_cast<Listing*>(self);
        auto& info = *reinterpret_cast<Cabinet::FileInCabinetInfo*>(param1);
        try {
            if (onFileInCabinet(state.context, info) == Cabinet::DoIt) {
                const RemotePlace place = remotePlaceOf(state.context);
                if (!place.leaf.empty())
                    state.places->push_back(PackedPlace{info.number, place.path});
            }
        } catch (...) {
            return Cabinet::Stop;
        }
        return Cabinet::Skip; // nothing is extracted
    };
    return Cabinet::iterate(package, list, &listing) != 0;
}

unsigned UploadCallback(void* context, unsigned notification, std::uintptr_t param1, std::uintptr_t)
{
    auto* upload = static_cast<UploadContext*>(context);
    try {
        switch (notification) {
        case Cabinet::FileInCabinet:
            return onFileInCabinet(*upload, *reinterpret_cast<Cabinet::FileInCabinetInfo*>(param1));
        case Cabinet::FileExtracted:
            return onFileExtracted(*upload, *reinterpret_cast<Cabinet::FileInCabinetInfo*>(param1));
        default:
            return 0;
        }
    } catch (...) {
        // The reader is no place for a raised failure: stop the iteration instead.
        removeLocalFile(upload->strTempFile);
        if (notification == Cabinet::FileExtracted && upload->m_pool != nullptr)
            removeLocalFile(reinterpret_cast<Cabinet::FileInCabinetInfo*>(param1)->fullTargetName);
        return UploadRaised;
    }
}

// A folder whose listing named a file exists, and so does every folder above it: no file in
// it asks for it to be made, which would be a round trip of its own while the next file waits.
// An empty listing proves nothing (a server may answer one for a folder that is not there).
void markListedFolders(const std::map<std::string, FolderEntries>& listed, const std::string& siteFolder,
                       std::set<std::string>& foldersAsked)
{
    for (const auto& [folder, entries] : listed) {
        if (entries.empty() || folder.size() <= siteFolder.size() || folder.rfind(siteFolder, 0) != 0)
            continue;
        // "/site/a/b/" stands for "/site/a/b" and "/site/a", as the files' folders are named.
        for (std::size_t end = folder.find('/', siteFolder.size()); end != std::string::npos;
             end = folder.find('/', end + 1))
            foldersAsked.insert(folder.substr(0, end));
    }
}
