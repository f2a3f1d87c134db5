#pragma once

#include <string>

// The private folder that holds one update run's temporary files (the package and the file each
// packed file is extracted to). It is made (mkdtemp, 0700) in the temporary folder when the first
// name is asked for, named so that it says whose it is (see base/RunFolderOwner.h), and removed
// with the files in it when the object ends or remove() is called.
class RunFolder
{
public:
    RunFolder() = default;
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // A name inside the folder that nothing has used yet. The file is not created: whoever writes
    // it creates it with createPrivateFile (base/LocalFile.h). Without a usable temporary folder
    // the bare fallback name of base/TempFileName.h.
    std::string newFileName();
    // The folder and the files in it go now; a later name makes a new folder.
    void remove() noexcept;
    const std::string& path() const { return m_path; } // empty while there is none

private:
    std::string m_path;
    int m_slot = -1; // where a signal handler finds the folder; -1: it cannot
    unsigned m_names = 0;
};

// For a handler about to end the process by a signal: removes the files and the folder of every
// run folder still there, with async-signal-safe calls only.
void removeRunFoldersFromSignalHandler() noexcept;

// From now on SIGHUP, SIGINT and SIGTERM still end the process by the signal, but the run folders
// go first. For a program that has no other use for those signals (the windows).
void removeRunFoldersOnSignals();
