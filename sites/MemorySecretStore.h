#pragma once

#include "sites/SecretStore.h"

#include <map>
#include <string>
#include <utility>

// A secret store that lives in memory only: for tests, and wherever nothing may reach the disk.
class MemorySecretStore : public SecretStore
{
public:
    using Key = std::pair<std::string, std::string>; // list path, entry

    std::optional<std::string> read(const std::string& listPath, const std::string& entry, std::string& error) override;
    bool write(const std::string& listPath, const std::string& entry, const std::string& label,
               const std::string& secret, std::string& error) override;
    bool remove(const std::string& listPath, const std::string& entry, std::string& error) override;
    std::optional<std::string> findByLabel(const std::string& label, std::string& error) override;

    // Everything it holds, for a test to look at.
    const std::map<Key, std::string>& entries() const { return m_entries; }
    const std::map<Key, std::string>& labels() const { return m_labels; }

private:
    std::map<Key, std::string> m_entries;
    std::map<Key, std::string> m_labels;
};
