#include "cli/ReadOnlySecretStore.h"

bool ReadOnlySecretStore::write(const std::string&, const std::string&, const std::string&, const std::string&,
                                std::string& error)
{
    error = "the command line does not store passwords";
    return false;
}

bool ReadOnlySecretStore::remove(const std::string&, const std::string&, std::string& error)
{
    error = "the command line does not store passwords";
    return false;
}
