#pragma once

#include "sites/MemorySecretStore.h"

#include <string>

// A secret store that can be switched to refuse every call, as a locked or absent keyring does,
// and back; what it holds meanwhile stays. It counts the calls it refused.
class FakeRefusingStore : public MemorySecretStore
{
public:
    static constexpr const char* refusal = "The keyring is locked (test)";

    std::optional<std::string> read(const std::string& listPath, const std::string& entry, std::string& error) override;
    bool write(const std::string& listPath, const std::string& entry, const std::string& label,
               const std::string& secret, std::string& error) override;
    bool remove(const std::string& listPath, const std::string& entry, std::string& error) override;
    std::optional<std::string> findByLabel(const std::string& label, std::string& error) override;

    bool refusing = false;
    int refusedCalls = 0;

private:
    bool refuse(std::string& error);
};
