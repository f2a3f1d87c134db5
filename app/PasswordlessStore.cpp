/*
 * Answers each read with an empty password and no error, so a list can be loaded without a
 * keyring, and refuses writes and removals with a message.
 */
#include "app/PasswordlessStore.h"

std::optional<std::string> PasswordlessStore::read(const std::string&, const std::string&, std::string& error)
{
    error.clear();
    return std::string();
}

bool PasswordlessStore::write(const std::string&, const std::string&, const std::string&, std::string& error)
{
    error = "this command does not store passwords";
    return false;
}

bool PasswordlessStore::remove(const std::string&, const std::string&, std::string& error)
{
    error = "this command does not store passwords";
    return false;
}
