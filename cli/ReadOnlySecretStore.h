#pragma once

#include "sites/SecretStore.h"

// The command line reads the site list and never saves it, so its secret stores refuse every
// write and removal; what they read is each one's own.
class ReadOnlySecretStore : public SecretStore
{
public:
    bool write(const std::string& listPath, const std::string& entry, const std::string& label,
               const std::string& secret, std::string& error) override;
    bool remove(const std::string& listPath, const std::string& entry, std::string& error) override;
};
