/*
 * Keeps secrets and labels in two maps under the same pair of list path and entry; each call
 * clears the error and reports no failure.
 */
#include "sites/MemorySecretStore.h"

std::optional<std::string> MemorySecretStore::read(const std::string& listPath, const std::string& entry, std::string& error)
{
    error.clear();
    const auto found = m_entries.find({listPath, entry});
    // An absent entry reads as empty, since PasswordBook takes nullopt for a store that failed.
    return found == m_entries.end() ? std::string() : found->second;
}

bool MemorySecretStore::write(const std::string& listPath, const std::string& entry, const std::string& label,
                              const std::string& secret, std::string& error)
{
    error.clear();
    m_entries[{listPath, entry}] = secret;
    m_labels[{listPath, entry}] = label;
    return true;
}

std::optional<std::string> MemorySecretStore::findByLabel(const std::string& label, std::string& error)
{
    error.clear();
    for (const auto& [key, held] : m_labels) {
        // Of equal labels the first in key order wins; at() finds the key because write and remove
        // change both maps.
        if (held == label)
            return m_entries.at(key);
    }
    return std::string();
}

bool MemorySecretStore::remove(const std::string& listPath, const std::string& entry, std::string& error)
{
    error.clear();
    m_entries.erase({listPath, entry});
    m_labels.erase({listPath, entry});
    return true;
}
