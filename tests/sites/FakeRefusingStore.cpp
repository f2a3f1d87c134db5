/*
 * Every override asks refuse() first and reaches the in-memory store only when that returns false,
 * so a refused call neither reads nor changes the held entries.
 */
#include "tests/sites/FakeRefusingStore.h"

bool FakeRefusingStore::refuse(std::string& error)
{
    // A call let through leaves error and the count untouched here.
    if (!refusing)
        return false;
    ++refusedCalls;
    error = refusal;
    return true;
}

std::optional<std::string> FakeRefusingStore::read(const std::string& listPath, const std::string& entry, std::string& error)
{
    if (refuse(error))
        return std::nullopt;
    return MemorySecretStore::read(listPath, entry, error);
}

bool FakeRefusingStore::write(const std::string& listPath, const std::string& entry, const std::string& label,
                              const std::string& secret, std::string& error)
{
    // The && stops at a refusal: the result is false and error keeps the refusal text.
    return !refuse(error) && MemorySecretStore::write(listPath, entry, label, secret, error);
}

std::optional<std::string> FakeRefusingStore::findByLabel(const std::string& label, std::string& error)
{
    if (refuse(error))
        return std::nullopt;
    return MemorySecretStore::findByLabel(label, error);
}

bool FakeRefusingStore::remove(const std::string& listPath, const std::string& entry, std::string& error)
{
    return !refuse(error) && MemorySecretStore::remove(listPath, entry, error);
}
