#pragma once

#include <string>

// The text with every occurrence of the secret replaced by "*****": a server that echoes what
// it was sent must not put a password into a message.
std::string withoutSecret(std::string text, const std::string& secret);
