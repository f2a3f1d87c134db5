#include "update/UploadCallback.h"

#include <string>
#include <vector>

#include "net/FtpLink.h"
#include "update/CabinetReader.h"
#include "base/LocalFile.h"
#include "update/ProgressReporter.h"
#include "update/ProgressView.h"
#include "update/UploadContext.h"

namespace {

std::string lowerAscii(std::string text)
{
    for (auto& ch : text)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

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
    const std::string extension = dot == std::string::npos ? std::string() : lowerAscii(leaf.substr(dot + 1));
    context.bBinary = 1;
    if (extension == "js" || extension == "php" || extension == "css" || extension == "htpasswd"
        || extension == "htaccess")
        context.bBinary = 0;

    // The site's version.txt is written by the run once every file is in place.
    if (leaf == "version.txt")
        answer = Cabinet::Skip;
    // Nothing of the package may land outside the site's folder.
    if (climbs(name))
        answer = Cabinet::Skip;

    info.fullTargetName = context.strTempFile;
    return answer;
}

unsigned onFileExtracted(UploadContext& context)
{
    // Folder and file parts, whatever separators the package used; leading and doubled
    // separators are dropped, so an absolute stored name stays under the site's folder.
    std::vector<std::string> folders = partsOf(context.strSubDir);
    const std::vector<std::string> fileParts = partsOf(context.strFileName);
    if (!fileParts.empty())
        folders.insert(folders.end(), fileParts.begin(), fileParts.end() - 1);
    const std::string leaf = fileParts.empty() ? std::string() : fileParts.back();

    std::string remote = slashed(context.strRemoteBase);
    if (remote.empty() || remote.back() != '/')
        remote += '/';
    for (const auto& folder : folders) {
        remote += folder;
        if (context.m_foldersAsked.insert(remote).second)
            context.pConnection->MakeRemoteDir(remote); // an existing folder refuses harmlessly
        remote += '/';
    }
    remote += leaf;

    // The site owner's own templates survive an update.
    bool skip = false;
    const std::string lowerLeaf = lowerAscii(leaf);
    if (!leaf.empty() && (lowerLeaf == "t_index.php" || lowerLeaf == "t_showimg.php"))
        skip = context.pConnection->RemoteFileExists(remote);

    if (skip)
        context.pProgress->SetOperation(("Skipping " + remote).c_str());
    else {
        context.pProgress->view().showFileCount(context.m_fileNumber, context.m_fileCount);
        context.pProgress->SetOperation(("Uploading " + context.strNameInCabinet + " => " + remote + " ").c_str());
    }

    // SetOperation let pending input run: a Cancel pressed now lands here.
    unsigned answer = 0;
    if (context.pProgress->m_bCancel) {
        answer = UploadCanceled;
    } else if (!skip) {
        if (leaf.empty()) {
            answer = UploadNameInvalid; // a name made only of separators names no file
        } else if (!context.pConnection->UploadFile(context.strTempFile, remote, context.bBinary != 0)) {
            const long code = context.pConnection->GetLastErrorCode();
            answer = code != 0 ? static_cast<unsigned>(code) : unsigned(UploadFailedNoCode);
        }
    }
    removeLocalFile(context.strTempFile);
    return answer;
}

} // namespace

unsigned UploadCallback(void* context, unsigned notification, std::uintptr_t param1, std::uintptr_t)
{
    auto* upload = static_cast<UploadContext*>(context);
    try {
        switch (notification) {
        case Cabinet::FileInCabinet:
            return onFileInCabinet(*upload, *reinterpret_cast<Cabinet::FileInCabinetInfo*>(param1));
        case Cabinet::FileExtracted:
            return onFileExtracted(*upload);
        default:
            return 0;
        }
    } catch (...) {
        // The reader is no place for a raised failure: stop the iteration instead.
        removeLocalFile(upload->strTempFile);
        return UploadRaised;
    }
}
