/*
 * Forwards both lookups to the store it was given, handing back result and error unchanged. It
 * keeps only a reference, so that store must outlive it.
 */
#include "cli/ReadThroughStore.h"

ReadThroughStore::ReadThroughStore(SecretStore& store)
    : m_store(store)
{
}

std::optional<std::string> ReadThroughStore::findByLabel(const std::string& label, std::string& error)
{
    return m_store.findByLabel(label, error);
}

std::optional<std::string> ReadThroughStore::read(const std::string& listPath, const std::string& entry,
                                                  std::string& error)
{
    return m_store.read(listPath, entry, error);
}
