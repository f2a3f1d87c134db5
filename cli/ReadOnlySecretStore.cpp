/*
 * Refuses both ways of changing a store: each ignores what it was asked to change, puts a
 * translated reason in error and returns false.
 */
#include "cli/ReadOnlySecretStore.h"

#include "base/Translation.h"

bool ReadOnlySecretStore::write(const std::string&, const std::string&, const std::string&, const std::string&,
                                std::string& error)
{
    error = translated("cli", "the command line does not store passwords");
    return false;
}

bool ReadOnlySecretStore::remove(const std::string&, const std::string&, std::string& error)
{
    error = translated("cli", "the command line does not store passwords");
    return false;
}
