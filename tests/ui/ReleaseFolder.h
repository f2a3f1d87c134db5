#pragma once

#include <filesystem>
#include <map>
#include <string>

// Publishes a release in folder: version.txt with the version text and ormiva.cab, an MSZIP
// cabinet (made with gcab) of files (stored name -> bytes), padded with zeros to the smallest
// size a real package has. Throws when gcab fails.
void publishRelease(const std::filesystem::path& folder, const std::string& version,
                    const std::map<std::string, std::string>& files);
