#pragma once

#include "sites/SecretStore.h"

// A secret store that holds nothing: every entry reads as empty. For commands that never need a
// password (list), so they neither touch nor unlock the real store.
class PasswordlessStore : public SecretStore
{
public:
    std::optional<std::string> read(const std::string& listPath, const std::string& entry, std::string& error) override;
    bool write(const std::string& listPath, const std::string& entry, const std::string& secret, std::string& error) override;
    bool remove(const std::string& listPath, const std::string& entry, std::string& error) override;
};
