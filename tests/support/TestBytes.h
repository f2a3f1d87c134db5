#pragma once

#include <cstddef>
#include <string>

// Incompressible bytes, the same for the same seed: stands for images and other binary files.
std::string randomBytes(std::size_t count, unsigned seed);
// The text with every LF turned into CR LF: what an FTP text transfer sends for an LF text.
std::string toCrlf(const std::string& lfText);
// How often what stands in text, counted without overlaps.
int occurrences(const std::string& text, const std::string& what);
