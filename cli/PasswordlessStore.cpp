/*
 * Answers each read with an empty string and clears the error, so a caller sees a successful read
 * and not a failure.
 */
#include "cli/PasswordlessStore.h"

std::optional<std::string> PasswordlessStore::read(const std::string&, const std::string&, std::string& error)
{
    error.clear();
    return std::string();
}
