#pragma once

#include <cstdint>

// The cabinet reader's callback for one site's upload; context is an UploadContext. Raises
// nothing: every failure becomes its answer.
unsigned UploadCallback(void* context, unsigned notification, std::uintptr_t param1, std::uintptr_t param2);

// The callback's own non-zero answers after an extracted file; a failed upload answers with
// the link's error code instead.
enum UploadAnswer : unsigned {
    UploadCanceled = 1223,           // Cancel was pressed while the file was shown
    UploadNameInvalid = 123,         // the stored name has no file part
    UploadFailedNoCode = 0x20000100, // the upload failed and the link gave no code
    UploadRaised = 0x20000101,       // something raised inside the callback
};
