#pragma once

#include <string>
#include <string_view>

// Replaces a file's contents as one step: the new bytes go to a temporary file in the same
// folder, reach the disk, and are then renamed over the file. Until the rename the old file is
// untouched, so a full disk or a crash never leaves it half written. 0 on success, otherwise the
// errno of the step that failed; the temporary file is gone then.
int replaceFile(const std::string& path, std::string_view bytes);
