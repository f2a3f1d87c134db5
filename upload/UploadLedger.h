#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "net/LinkFailure.h"
#include "upload/UploadJob.h"

class LinkTask;
class UploadReporter;

// Where one file of the upload stands.
enum class FileState {
    Queued,    // extracted, waiting for a connection
    Preparing, // a connection makes its folders or looks for the site's template
    NotSent,   // done with, nothing sent: the site has the template, or the upload stopped first
    Sending,   // on its way up: the site may hold part of it under the name it is sent to
    Sent,      // arrived whole under a temporary name of its own: to be checked and renamed
    InPlace,   // under its target name: renamed over it, or written there
    Removed,   // its temporary name went again after the upload stopped
};

// What the site held at a file's target before the renames, as a size query found it.
enum class TargetState {
    Unknown, // the server gave no clear answer: counts as present, so nothing of the site is lost
    Absent,
    Present,
};

// The upload's own failure codes (LinkFailure::Source::Ours).
enum class UploadProblem : long {
    Canceled = 1, // Cancel was pressed
    NameInvalid,  // the stored name has no file part
    SizeDiffers,  // the server holds another size than was sent
    NotKept,      // the map of the release being replaced could not be written
    ModesNarrowed, // the server's umask narrows the files' permissions, and it changes none
};

// The files of one site's upload and how the upload stands, shared by its phases: one owner, the
// thread that drives the upload.
class UploadLedger
{
public:
    struct File
    {
        UploadJob job; // its localPath is emptied once the extracted copy is gone
        FileState state = FileState::Queued;
        TargetState target = TargetState::Unknown;
        bool keptAside = false; // the old target went to its kept name before this file took its place
        bool listed = false;    // a listing of its folder named it under its temporary name (UploadJob::sentTo)
    };

    // foldersAsked: the remote folders already asked for on this site (see UploadContext).
    // ownNames: files go to their temporary names (UploadJob::sentTo), to be checked and renamed.
    UploadLedger(UploadReporter& reporter, std::set<std::string>& foldersAsked, bool ownNames);
    ~UploadLedger(); // removes the extracted copies still waiting
    UploadLedger(const UploadLedger&) = delete;
    UploadLedger& operator=(const UploadLedger&) = delete;

    UploadReporter& reporter() { return m_reporter; }
    std::set<std::string>& foldersAsked() { return m_foldersAsked; }
    bool ownNames() const { return m_ownNames; }

    std::size_t add(UploadJob job); // its index
    File& file(std::size_t index) { return m_files[index]; }
    const std::vector<File>& files() const { return m_files; }
    // The indices of the files in state, in the package's order.
    std::vector<std::size_t> filesIn(std::initializer_list<FileState> states) const;
    void removeLocalCopy(std::size_t index);

    bool stopped() const { return m_failure.failed(); }
    // The first failure stops the upload; a failure while Cancel is set is the Cancel's doing.
    // text: why, for the report, when there is more to say than the code.
    void fail(LinkFailure failure, std::string text = {});
    void failOurs(UploadProblem problem, std::string text = {});
    const LinkFailure& failure() const { return m_failure; }
    const std::string& failureText() const { return m_failureText; }

    // Whether the ended listing of folder went past a bound of its own (too long, too slow) or
    // of the site's (kSiteListingBytes over all its listings); the upload stops then, with a line
    // that says which.
    bool listingOverBounds(const LinkTask& listing, const std::string& folder);
    // Whether a failure is a listing's past one of its own bounds.
    static bool beyondListingBounds(const LinkFailure& failure);
    // The listings of one site's folders, survey and size check together, hold no more bytes.
    static constexpr std::uint64_t kSiteListingBytes = 16u * 1024 * 1024;

private:
    UploadReporter& m_reporter;
    std::set<std::string>& m_foldersAsked;
    bool m_ownNames;
    std::vector<File> m_files;
    LinkFailure m_failure;
    std::string m_failureText;
    std::uint64_t m_listingBytes = 0; // of every listing of the site so far
};
