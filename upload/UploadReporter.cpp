/*
 * Gives the interface's virtual destructor its one out-of-line definition.
 */
#include "upload/UploadReporter.h"

UploadReporter::~UploadReporter() = default;
