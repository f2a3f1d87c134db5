#include "update/PackageUpload.h"

#include <algorithm>
#include <curl/curl.h>
#include <exception>
#include <memory>
#include <vector>

#include "base/Failure.h"
#include "base/LocalFileError.h"
#include "base/TempFileGuard.h"
#include "base/Translation.h"
#include "net/FtpLink.h"
#include "net/RemoteFile.h"
#include "sites/CSiteInfo.h"
#include "update/CabinetReader.h"
#include "update/ProgressReporter.h"
#include "update/ReplacementNames.h"
#include "update/SiteConnection.h"
#include "update/SiteFiles.h"
#include "update/UploadCallback.h"
#include "update/UploadContext.h"
#include "update/UploadPool.h"

namespace {

constexpr int kMostConnections = 8;
// A journal names one temporary name for each file of a package; no more lines are read.
constexpr std::size_t kJournalLines = 100000;

std::string journalPath(const std::string& remoteBase)
{
    return (!remoteBase.empty() && remoteBase.back() == '/' ? remoteBase : remoteBase + "/") + kJournalName;
}

// The lines of the site's journal; nullopt when it has none.
std::optional<std::vector<std::string>> readJournal(FtpLink& link, const std::string& path)
{
    // A size answers in one round trip where a read would take several, and mostly there is none.
    const long missing = link.beginSize(path)->finish();
    if (missing == 550 || missing == 450 || missing == CURLE_REMOTE_FILE_NOT_FOUND)
        return std::nullopt;
    std::unique_ptr<RemoteFile> file;
    try {
        file = link.OpenRemoteFile(path, FtpLink::Access::Read);
    } catch (const std::exception&) {
        return std::nullopt; // none: the usual case
    }
    std::vector<std::string> lines;
    for (std::string line; lines.size() < kJournalLines && file->ReadLine(line);)
        lines.push_back(line);
    file->Close();
    return lines;
}

// What a killed run left: the temporary names its journal names, spread over the connections,
// then the journal. False when a Cancel stopped it: the journal stays for the next run.
bool removeLeftovers(ProgressReporter& progress, FtpLink& link, UploadPool& pool, const std::string& remoteBase)
{
    const std::string path = journalPath(remoteBase);
    const std::optional<std::vector<std::string>> lines = readJournal(link, path);
    if (!lines)
        return !progress.m_bCancel;
    const std::size_t removed = pool.removeLeftovers(journalNames(remoteBase, *lines).value_or(std::vector<std::string>{}));
    if (progress.m_bCancel)
        return false;
    link.beginRemove(path)->finish();
    if (removed > 0)
        progress.AppendLog((filled(removed == 1 ? translated("update", "Removed %1 temporary file that an earlier update of this site left behind.")
                                                 : translated("update", "Removed %1 temporary files that an earlier update of this site left behind."),
                                    {std::to_string(removed)})
                             + "\r\n")
                                .c_str());
    return true;
}

int connectionsWanted(const CSiteInfo& site, const std::map<std::string, int>& limits, const std::string& server)
{
    int wanted = std::clamp(site.m_connections, 1, kMostConnections);
    if (const auto limit = limits.find(server); limit != limits.end())
        wanted = std::min(wanted, limit->second);
    return wanted;
}

} // namespace

PackageUploadEnd uploadPackage(RunContext& run, const CSiteInfo& site, FtpLink& link, const std::string& remoteBase,
                               const std::string& package)
{
    ProgressReporter& progress = run.progress;
    const bool ownNames = site.m_safeReplace != 0;

    UploadContext context;
    context.pConnection = &link;
    context.strTempFile = progress.MakeTempFileName();
    // The callback removes each extracted file; this also covers a package that extracts
    // nothing and every way out of this site.
    TempFileGuard extractedFile(context.strTempFile);
    context.pProgress = &progress;
    context.strRemoteBase = remoteBase;

    UploadPool pool(progress, context.m_foldersAsked, ownNames);
    pool.addLink(link);
    context.m_pool = &pool;
    // The site's other connections log in while the first one works; a server that takes no more
    // leaves the upload with those it has.
    const std::string server = site.m_strServer + ":" + std::to_string(site.m_nPort);
    pool.onRefused = [&](std::size_t have, const std::string& why) {
        run.connectionLimits[server] = static_cast<int>(have);
        progress.AppendLog((site.m_strServer + " refused connection " + std::to_string(have + 1) + " (" + why
                            + "): the update goes on over " + std::to_string(have) + " connection"
                            + (have == 1 ? "" : "s") + ".\r\n")
                               .c_str());
    };
    const int wanted = connectionsWanted(site, run.connectionLimits, server);
    for (int n = 2; n <= wanted; ++n)
        pool.addConnecting(prepareSiteLink(run.session, site));

    // Before anything arrives, the journal names every temporary name the upload may leave.
    std::string journal;
    if (ownNames) {
        if (!removeLeftovers(progress, link, pool, remoteBase))
            return PackageUploadEnd::Canceled;
        context.m_ownNameToken = newReplacementToken();
        std::vector<PackedPlace> places;
        if (listPackagePlaces(package, remoteBase, places)) {
            std::vector<std::string> names;
            for (const PackedPlace& place : places)
                names.push_back(temporaryNameFor(place.path, context.m_ownNameToken, place.number));
            journal = journalPath(remoteBase);
            writeRemoteFile(link, journal, journalText(remoteBase, names));
        }
    }

    unsigned lastError = 0;
    int targetError = 0;
    const bool read = !progress.m_bCancel
        && Cabinet::iterate(package, &UploadCallback, &context, &lastError, &targetError) != 0;
    extractedFile.removeNow();
    pool.finish();
    if (read && !pool.stopped() && pool.renameIntoPlace()) {
        pool.closeOwnLinks();
        if (!journal.empty())
            link.beginRemove(journal)->finish();
        return PackageUploadEnd::Uploaded;
    }

    // The site keeps its old files: what arrived under temporary names goes again, and so does
    // the journal, unless something is left for the next run to remove.
    pool.removeOwnNames();
    pool.closeOwnLinks();
    if (!journal.empty() && pool.ownNamesLeft() == 0)
        link.beginRemove(journal)->finish();
    // A stop while Cancel is set is the callback's own doing: nothing to report.
    if (progress.m_bCancel)
        return PackageUploadEnd::Canceled;
    const std::string failed = translated("update", "Ormiva update failed");
    if (!pool.failureText().empty()) {
        const Failure reason(pool.failureText());
        progress.ReportError(failed.c_str(), &reason);
    } else if (!read && lastError == Cabinet::CannotCreateTarget) {
        // Say why: the extraction file could not be made (something in its way, or no usable
        // folder for it).
        const LocalFileError reason(filled(translated("update", "Cannot create %1"), {context.m_target}), targetError);
        progress.ReportError(failed.c_str(), &reason);
    } else {
        progress.ReportError(failed.c_str(), nullptr);
    }
    return PackageUploadEnd::Failed;
}
