#pragma once

#include "sites/SecretStore.h"

#include <chrono>
#include <memory>
#include <string>

namespace QKeychain {
class Job;
}

// The platform's secret store through QtKeychain (Secret Service, KWallet), one service per site
// list file. Each call waits for its job in a local event loop, so a QCoreApplication must exist.
// QtKeychain's insecure fallback to a plain file stays off: a store that cannot be reached fails.
class KeychainSecretStore : public SecretStore
{
public:
    // timeout bounds every call: a store that never answers fails after it.
    explicit KeychainSecretStore(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~KeychainSecretStore() override;

    std::optional<std::string> read(const std::string& listPath, const std::string& entry, std::string& error) override;
    bool write(const std::string& listPath, const std::string& entry, const std::string& label,
               const std::string& secret, std::string& error) override;
    bool remove(const std::string& listPath, const std::string& entry, std::string& error) override;
    // Searches the Secret Service for an item of ours with that label; KWallet keeps no labels
    // and finds none.
    std::optional<std::string> findByLabel(const std::string& label, std::string& error) override;
    // The Secret Service's items of the list through libsecret in one search, their secrets in
    // one call over the encrypted session it negotiates, where QtKeychain would open a session
    // for each; nullopt without a Secret Service, where an item stays locked, or where the
    // service offers only a plain session (said once on stderr): the bulk read never loads a
    // secret over a plain one.
    std::optional<std::map<std::string, StoredSecret>> readAll(const std::string& listPath, std::string& error) override;

    // The store's service that holds the entries of one site list file.
    static std::string serviceName(const std::string& listPath);

private:
    // Runs the job to its end or to the timeout; false with error set when it did not succeed
    // (an entry that is not there counts as success).
    bool run(std::unique_ptr<QKeychain::Job> job, std::string& error, std::string* data);

    std::chrono::milliseconds m_timeout;
};
