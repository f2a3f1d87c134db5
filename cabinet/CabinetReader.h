#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Reads a Microsoft Cabinet file file by file, in stored order, extracting each wanted file
// into the target the callback names, with the two notifications below. Never unpacks the
// cabinet as a whole.
namespace Cabinet {

enum Notification : unsigned {
    FileInCabinet = 0x11, // param1: FileInCabinetInfo*; answer DoIt or Skip (anything else stops)
    FileExtracted = 0x13, // after a file was extracted (param1: the same FileInCabinetInfo*);
                          // answer 0 to go on, anything else stops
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
    std::size_t number = 0;      // its place in the cabinet, from 1
    std::size_t count = 0;       // how many files the cabinet holds
    std::string fullTargetName;  // filled by the callback: where this file is extracted to
    // Filled by the callback when it wants them: the bytes written to the target, block by block
    // in order while they are written, so that the file can be measured without reading it again.
    // A raised failure fails the extraction.
    std::function<void(const char* data, std::size_t size)> onWritten;
};

// Last-error codes of the reader's own, kept apart from the small codes a callback answers with.
enum ReaderError : unsigned {
    CannotRead = 0x20000001,       // not a cabinet, or its headers cannot be read
    ExtractionFailed = 0x20000002, // a file's data is damaged, or the target cannot be written
    ContinuedFile = 0x20000003,    // the file lies partly in another cabinet of a set
    NoTarget = 0x20000004,         // the callback asked for extraction without naming a target
    CannotCreateTarget = 0x20000005, // the target could not be made anew (something is in the way)
};

using Callback = unsigned (*)(void* context, unsigned notification, std::uintptr_t param1, std::uintptr_t param2);

// Non-zero when every file was handled; zero when the cabinet cannot be opened or read (an empty
// path included), an extraction failed, or the callback stopped. *lastError (when given) is 0 on
// success; on zero it holds the callback's stopping code, or one of the ReaderError codes. A
// target is always created anew (exclusively, 0600, never through a link); when it cannot be,
// *targetError (when given) holds the errno. After a failed extraction nothing of it is left at
// the target. Nothing is raised.
int iterate(const std::string& cabinetPath, Callback callback, void* context, unsigned* lastError = nullptr,
            int* targetError = nullptr);

} // namespace Cabinet
