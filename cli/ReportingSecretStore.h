#pragma once

#include "cli/ReadOnlySecretStore.h"

#include <cstdio>
#include <string>

// Passes reads to the real store and says once on err when it cannot be read: without it, a
// store that does not answer (no session bus under cron) shows up only as a refused login.
class ReportingSecretStore : public ReadOnlySecretStore
{
public:
    // program: the name the message on err begins with.
    ReportingSecretStore(SecretStore& store, std::FILE* err, std::string program);

    std::optional<std::string> read(const std::string& listPath, const std::string& entry, std::string& error) override;

private:
    SecretStore& m_store;
    std::FILE* m_err;
    std::string m_program;
    bool m_reported = false;
};
