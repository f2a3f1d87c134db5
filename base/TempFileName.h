#pragma once

#include <string>

// The temporary folder (TMPDIR when set) as an absolute path; empty when there is no usable one
// (a TMPDIR naming a missing folder or a file included).
std::string temporaryFolder();

// The name a temporary file gets when there is no usable temporary folder: the bare name
// "ormv_<seconds in hex>.tmp", relative to the current folder and not created. The number is the
// current time, or one above the last number this process handed out when that is not below it,
// so two names asked for in the same second (the package and the extraction file) differ.
std::string fallbackTempFileName();
