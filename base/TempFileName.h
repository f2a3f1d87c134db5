#pragma once

#include <string>

// A new, empty, private (0600) file in the temporary folder whose name starts with "orm" and ends
// in ".tmp"; when none can be made there, the bare name "ormv_<seconds in hex>.tmp" in the
// current folder, which is not created.
std::string makeTempFileName();
