#pragma once

#include "cli/ReadOnlySecretStore.h"

#include <cstdio>
#include <string>

// Passes reads to the real store and keeps the first failure, so that the command can say it
// on err: without it, a store that does not answer (no session bus under cron) shows up only as
// a refused login. Said only when asked, since a password from elsewhere makes it moot.
class ReportingSecretStore : public ReadOnlySecretStore
{
public:
    // program: the name the message on err begins with.
    ReportingSecretStore(SecretStore& store, std::FILE* err, std::string program);

    std::optional<std::string> read(const std::string& listPath, const std::string& entry, std::string& error) override;

    bool failed() const { return m_failed; }
    // Says on err, once, that the store could not be read; nothing when it could.
    void reportFailure();

private:
    SecretStore& m_store;
    std::FILE* m_err;
    std::string m_program;
    bool m_failed = false;
    std::string m_error;
    bool m_reported = false;
};
