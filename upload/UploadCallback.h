#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/FolderEntries.h"

struct LinkFailure;
struct UploadContext;

// The cabinet reader's callback for one site's upload; context is an UploadContext. Raises
// nothing: every failure becomes its answer.
unsigned UploadCallback(void* context, unsigned notification, std::uintptr_t param1, std::uintptr_t param2);

// The callback's own non-zero answers after an extracted file; a failed upload answers with
// the link's error code instead. These codes live at the callback's edge alone: the upload
// within fails with a LinkFailure (see uploadAnswerOf).
enum UploadAnswer : unsigned {
    UploadCanceled = 1223,           // Cancel was pressed while the file was shown
    UploadNameInvalid = 123,         // the stored name has no file part
    UploadFailedNoCode = 0x20000100, // the upload failed and the link gave no code
    UploadRaised = 0x20000101,       // something raised inside the callback
    UploadSizeDiffers = 0x20000102,  // the server holds another size than was sent
};

// The callback's answer for the upload's failure: 0 for none, one of UploadAnswer for ours,
// else the bare code of the server, libcurl or the system.
unsigned uploadAnswerOf(const LinkFailure& failure);

// Where the file that the context's per-file fields describe lands: every folder level under the
// remote base, outermost first, and its remote path; the file part alone is empty for a stored
// name of separators only.
struct RemotePlace
{
    std::vector<std::string> folders;
    std::string path;
    std::string leaf;
};
RemotePlace remotePlaceOf(const UploadContext& context);

// Every file of the package the upload would send (the templates included, whether the site has
// them or not): its place in the package and its remote path under remoteBase. Nothing is
// extracted. False when the package cannot be read.
struct PackedPlace
{
    std::size_t number = 0;
    std::string path;
};
bool listPackagePlaces(const std::string& package, const std::string& remoteBase, std::vector<PackedPlace>& places);

// A folder whose listing (absolute, with its "/") named a file exists, and so does every folder
// above it: each goes into foldersAsked, so that no file asks for it to be made.
void markListedFolders(const std::map<std::string, FolderEntries>& listed, const std::string& siteFolder,
                       std::set<std::string>& foldersAsked);
