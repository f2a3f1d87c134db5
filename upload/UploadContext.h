#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "net/FolderEntries.h"
#include "upload/SiteManifest.h"

class FtpLink;
class ProgressReporter;
class UploadPool;
class UploadReporter;
class UploadMeasurement;

// An update of a site at an older build whose manifest could be read: what the site held before
// the upload. A file that the manifest and the folder's listing show unchanged is not sent; it is
// kept in unchanged, for the new manifest.
struct UnchangedFiles
{
    std::string siteFolder;                       // the remote base with its "/": paths are relative to it
    Manifest previous;                            // the site's manifest
    std::map<std::string, FolderEntries> folders; // absolute folder, with its "/", to its files
    Manifest unchanged;
};

// What the upload callback needs to put one package into one site. The run fills the first
// group before the iteration; the callback fills the per-file fields.
struct UploadContext
{
    FtpLink* pConnection = nullptr;
    std::string strTempFile;
    std::string strNameInCabinet;
    std::string strSubDir;
    std::string strFileName;
    std::string strRemoteBase;
    int bBinary = 0;
    ProgressReporter* pProgress = nullptr;

    // Remote folders already asked for on this site: each missing level is created once, outermost
    // first, so that a file in "a\b" arrives even before any file of "a".
    std::set<std::string> m_foldersAsked;
    // The current file's place in the package and the package's number of files.
    std::size_t m_fileNumber = 0;
    std::size_t m_fileCount = 0;

    // Set by a run: the site's connections, which take each file once it is extracted (each to a
    // file of its own in the run's folder) while the next one is. Without it every file is
    // uploaded over pConnection before the callback answers.
    UploadPool* m_pool = nullptr;
    // Not empty: every file goes to a temporary name of its own beside its target first, made
    // with this word (see update/ReplacementNames.h).
    std::string m_ownNameToken;
    // The file the reader extracts the current file to: strTempFile, or with several connections
    // one of its own.
    std::string m_target;
    // The current file's sizes and hash, taken while the reader writes it to m_target.
    std::shared_ptr<UploadMeasurement> m_measurement;
    // Set by a run of mode 0 on a site with a manifest: files unchanged there are skipped.
    UnchangedFiles* m_unchanged = nullptr;
    // Set by a run: where the callback reports. Without it, it reports to pProgress.
    UploadReporter* m_reporter = nullptr;
};
