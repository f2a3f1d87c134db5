#pragma once

#include <cstdint>

// The cabinet reader's callback for one site's upload; context is an UploadContext. Raises
// nothing: every failure becomes its answer.
unsigned UploadCallback(void* context, unsigned notification, std::uintptr_t param1, std::uintptr_t param2);
