#pragma once

#include "cli/ReadOnlySecretStore.h"

// A secret store that holds nothing: every entry reads as empty. For commands that never need a
// password (list), so they neither touch nor unlock the real store.
class PasswordlessStore : public ReadOnlySecretStore
{
public:
    std::optional<std::string> read(const std::string& listPath, const std::string& entry, std::string& error) override;
};
