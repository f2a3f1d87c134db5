#pragma once

#include <cstddef>
#include <string>

// Pieces that the FTP link's operations share across its files.

// A name that would end or add a command on the control connection.
bool unsafeForCommand(const std::string& text);
// Permission bits as SITE CHMOD and SFTP's chmod take them: "644".
std::string octalMode(int mode);
// A write callback of libcurl that keeps nothing.
std::size_t discardBytes(char* data, std::size_t size, std::size_t count, void* ignored);
