/*
 * Supplies the defaults for stores without labels or bulk reading. Both clear error, so the result
 * reads as "nothing found" or "read each entry", not as a failure.
 */
#include "sites/SecretStore.h"

SecretStore::~SecretStore() = default;

std::optional<std::string> SecretStore::findByLabel(const std::string&, std::string& error)
{
    error.clear();
    return std::string();
}

std::optional<std::map<std::string, StoredSecret>> SecretStore::readAll(const std::string&, std::string& error)
{
    error.clear();
    return std::nullopt;
}
