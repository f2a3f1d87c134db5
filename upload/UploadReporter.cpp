/*
 * Gives reporters a byte display that does nothing unless they override it.
 */
#include "upload/UploadReporter.h"

UploadReporter::~UploadReporter() = default;

void UploadReporter::showBytes(std::uint64_t, std::uint64_t)
{
}
