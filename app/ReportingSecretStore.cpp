/*
 * Forwards reads to a store it holds by reference, which must outlive it, and refuses changes
 * before they reach that store.
 */
#include "app/ReportingSecretStore.h"

ReportingSecretStore::ReportingSecretStore(SecretStore& store, std::FILE* err)
    : m_store(store)
    , m_err(err)
{
}

std::optional<std::string> ReportingSecretStore::read(const std::string& listPath, const std::string& entry,
                                                      std::string& error)
{
    std::optional<std::string> secret = m_store.read(listPath, entry, error);
    // An empty password that was read is still a value and reports nothing. If three reads fail,
    // only the first one's error is printed, but each caller still gets its own.
    if (!secret && !m_reported) {
        m_reported = true;
        std::fprintf(m_err, "upormiva: the site passwords could not be read from the secret store: %s\n", error.c_str());
        std::fflush(m_err);
    }
    return secret;
}

bool ReportingSecretStore::write(const std::string&, const std::string&, const std::string&, std::string& error)
{
    error = "the command line does not store passwords";
    return false;
}

bool ReportingSecretStore::remove(const std::string&, const std::string&, std::string& error)
{
    error = "the command line does not store passwords";
    return false;
}
