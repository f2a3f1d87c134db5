#pragma once

#include <cstdint>
#include <string>

// Reads a Microsoft Cabinet file file by file, in stored order, extracting each wanted file
// into the target the callback names, with the two notifications below. Never unpacks the
// cabinet as a whole.
namespace Cabinet {

enum Notification : unsigned {
    FileInCabinet = 0x11, // param1: FileInCabinetInfo*; answer DoIt or Skip (anything else stops)
    FileExtracted = 0x13, // after a file was extracted; answer 0 to go on, anything else stops
};

enum Answer : unsigned {
    Stop = 0,
    DoIt = 1,
    Skip = 2,
};

struct FileInCabinetInfo
{
    std::string nameInCabinet;   // as stored, converted to UTF-8 when the cabinet does not say it is
    std::uint32_t fileSize = 0;
    std::string fullTargetName;  // filled by the callback: where this file is extracted to
};

using Callback = unsigned (*)(void* context, unsigned notification, std::uintptr_t param1, std::uintptr_t param2);

// Non-zero when every file was handled; zero when the cabinet cannot be opened or read (an empty
// path included), an extraction failed, or the callback stopped. On zero, *lastError (when given)
// holds the callback's stopping code, or a non-zero code of the reader's own.
int iterate(const std::string& cabinetPath, Callback callback, void* context, unsigned* lastError = nullptr);

} // namespace Cabinet
