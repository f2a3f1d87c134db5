#pragma once

#include <string>

// A run folder says whose it is: "upormiva-<boot id>-<pid>-<start>-XXXXXX" in the temporary
// folder, where <start> is the moment the process started (clock ticks after boot) and the boot
// id tells this boot of the machine from earlier ones. Together they name one process that ever
// ran, even once its pid belongs to another.

// This process's run folder name, ending in the six "X" that mkdtemp replaces.
std::string runFolderTemplate();

// Removes, from the temporary folder, every run folder of this user whose process is no longer
// alive, with the files in it. Everything else stays: other names, other users' folders, links,
// the folders of live runs.
void removeAbandonedRunFolders();
