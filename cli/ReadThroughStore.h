#pragma once

#include "cli/ReadOnlySecretStore.h"

// Passes reads to the real store; the command line only reads. A site whose password it could not
// give is refused at its login with the store's error (see CSiteArray::unreadPassword).
class ReadThroughStore : public ReadOnlySecretStore
{
public:
    explicit ReadThroughStore(SecretStore& store);

    std::optional<std::string> read(const std::string& listPath, const std::string& entry, std::string& error) override;
    std::optional<std::string> findByLabel(const std::string& label, std::string& error) override;

private:
    SecretStore& m_store;
};
