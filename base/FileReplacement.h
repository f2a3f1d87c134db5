#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/TempFileGuard.h"
#include "base/UniqueFd.h"

// Replaces a file's contents as one step: the new bytes go to a temporary file in the same
// folder, reach the disk, and are then renamed over the file. Until the rename the old file is
// untouched, so a full disk or a crash never leaves it half written; a replacement that is
// never committed leaves no trace.
class FileReplacement
{
public:
    // privateMode: the new file is the owner's alone (0600), whatever mode the old one had.
    explicit FileReplacement(const std::string& path, bool privateMode = false);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Puts bytes into the temporary file in place of what an earlier call put there, and onto
    // the disk. 0 on success, otherwise the errno of the step that failed.
    int write(std::string_view bytes);
    // Renames the written bytes over the file. 0 on success, otherwise the errno; the bytes
    // must then be written again before the next commit.
    int commit();

private:
    void discard();

    std::string m_target;
    bool m_privateMode;
    std::string m_tempName;
    UniqueFd m_file;
    std::unique_ptr<TempFileGuard> m_guard;
};
