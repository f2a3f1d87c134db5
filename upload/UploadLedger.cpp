/*
 * Keeps one site's files by index, along with the first failure, for the phases that share them.
 * Files are only ever appended, so an index from add stays good for the ledger's life. Phases pick
 * their work by state with filesIn and report trouble through fail, which sets what stopped()
 * answers.
 */
#include "upload/UploadLedger.h"

#include <algorithm>
#include <curl/curl.h>

#include "base/LocalFile.h"
#include "base/Translation.h"
#include "net/LinkTask.h"
#include "upload/UploadReporter.h"

UploadLedger::UploadLedger(UploadReporter& reporter, std::set<std::string>& foldersAsked, bool ownNames)
    : m_reporter(reporter)
    , m_foldersAsked(foldersAsked)
    , m_ownNames(ownNames)
{
}

UploadLedger::~UploadLedger()
{
    for (std::size_t i = 0; i < m_files.size(); ++i)
        removeLocalCopy(i);
}

// A reference got from file() may dangle after this, as the vector can grow; hold the index
// instead.
std::size_t UploadLedger::add(UploadJob job)
{
    File file;
    file.job = std::move(job);
    m_files.push_back(std::move(file));
    return m_files.size() - 1;
}

std::vector<std::size_t> UploadLedger::filesIn(std::initializer_list<FileState> states) const
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        if (std::find(states.begin(), states.end(), m_files[i].state) != states.end())
            found.push_back(i);
    }
    return found;
}

void UploadLedger::removeLocalCopy(std::size_t index)
{
    UploadJob& job = m_files[index].job;
    if (job.localPath.empty())
        return;
    removeLocalFile(job.localPath);
    // Cleared so that a later call, the destructor's included, does not remove the path again.
    job.localPath.clear();
}

void UploadLedger::fail(LinkFailure failure, std::string text)
{
    if (stopped())
        return;
    // Only the code turns into Canceled; the caller's text is still stored below.
    if (m_reporter.cancelRequested())
        failure = LinkFailure::ours(static_cast<long>(UploadProblem::Canceled));
    else if (!failure.failed())
        failure = LinkFailure::ours(0); // a failure without a code of its own
    m_failure = std::move(failure);
    m_failureText = std::move(text);
}

void UploadLedger::failOurs(UploadProblem problem, std::string text)
{
    fail(LinkFailure::ours(static_cast<long>(problem)), std::move(text));
}

bool UploadLedger::beyondListingBounds(const LinkFailure& failure)
{
    return failure.source == LinkFailure::Source::Curl
        && (failure.code == CURLE_FILESIZE_EXCEEDED || failure.code == CURLE_OPERATION_TIMEDOUT);
}

bool UploadLedger::listingOverBounds(const LinkTask& listing, const std::string& folder)
{
    if (beyondListingBounds(listing.failure()) && !listing.text.empty()) {
        fail(listing.failure(), listing.text);
        return true;
    }
    // A failed listing adds nothing. Listings of 10 MB and 6 MB still pass, at exactly 16 MB; one
    // byte more stops the upload.
    m_listingBytes += listing.succeeded() ? listing.text.size() : 0;
    if (m_listingBytes <= kSiteListingBytes)
        return false;
    fail(LinkFailure::curl(CURLE_FILESIZE_EXCEEDED),
         filled(translated("update", "The listing of %1 takes the listings of this site past %2 MB in all"),
                {folder, std::to_string(kSiteListingBytes / (1024 * 1024))}));
    return true;
}
