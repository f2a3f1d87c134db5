#pragma once

#include <cstddef>
#include <set>
#include <string>

class FtpLink;
class ProgressReporter;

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
};
