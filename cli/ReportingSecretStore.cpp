/*
 * Forwards reads to another store, which must outlive it, and remembers the first error, so that
 * reportFailure can print it later, at most once.
 */
#include "cli/ReportingSecretStore.h"

#include <utility>

ReportingSecretStore::ReportingSecretStore(SecretStore& store, std::FILE* err, std::string program)
    : m_store(store)
    , m_err(err)
    , m_program(std::move(program))
{
}

std::optional<std::string> ReportingSecretStore::read(const std::string& listPath, const std::string& entry,
                                                      std::string& error)
{
    std::optional<std::string> secret = m_store.read(listPath, entry, error);
    // An empty password is still a value; only a missing one counts as failure. Later failures
    // leave the first error in place.
    if (!secret && !m_failed) {
        m_failed = true;
        m_error = error;
    }
    return secret;
}

void ReportingSecretStore::reportFailure()
{
    if (!m_failed || m_reported)
        return;
    m_reported = true;
    std::fprintf(m_err, "%s: the site passwords could not be read from the secret store: %s\n", m_program.c_str(),
                 m_error.c_str());
    std::fflush(m_err);
}
