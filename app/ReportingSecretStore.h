#pragma once

#include "sites/SecretStore.h"

#include <cstdio>

// Passes reads to the real store and says once on err when it cannot be read: without it, a
// store that does not answer (no session bus under cron) shows up only as a refused login.
// Never writes or removes: the command line does not save the list.
class ReportingSecretStore : public SecretStore
{
public:
    ReportingSecretStore(SecretStore& store, std::FILE* err);

    std::optional<std::string> read(const std::string& listPath, const std::string& entry, std::string& error) override;
    bool write(const std::string& listPath, const std::string& entry, const std::string& secret, std::string& error) override;
    bool remove(const std::string& listPath, const std::string& entry, std::string& error) override;

private:
    SecretStore& m_store;
    std::FILE* m_err;
    bool m_reported = false;
};
