#pragma once

#include <string>
#include <vector>

class CSiteInfo;
class ProgressReporter;

// The whole update of the chosen sites, reported through progress. sites are borrowed, in list
// order; mode 0 updates only sites older than the latest release, any other value every site.
// releaseUrl is the release folder address (see release/ReleaseAddress.h).
void RunUpdate(ProgressReporter& progress, const std::vector<CSiteInfo*>& sites, int mode,
               const std::string& releaseUrl);
